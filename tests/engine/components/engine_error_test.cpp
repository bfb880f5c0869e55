/*
 * Raises engine errors with a code and a context, then checks the formatted message, the context
 * kept on the exception, the last-error code, the constant names, the cut of long text, and the
 * code reported for exceptions of other types.
 */
#include "engine/components/engine_error.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace rizoda {
namespace {

// Returns the raised exception by value. It throws logic_error if RaiseEngineError comes back
// normally, so no test ever compares against an exception that was never raised.
ERIZODAEngineError Catch(std::uint16_t code, const EngineErrorContext& ctx) {
  try {
    RaiseEngineError(code, ctx);
  } catch (const ERIZODAEngineError& e) {
    return e;
  }
  throw std::logic_error("not raised");
}

struct MessageCase {
  std::uint16_t code;
  EngineErrorContext ctx;
  const char* message;
};

TEST(EngineError, MessagesFillPlaceholdersFromContext) {
  // Code 1 shows that a context the message has no placeholder for is dropped; code 10758 is
  // raised with an empty context.
  const MessageCase cases[] = {
      {11010, {.table = "ChkTBL"}, "RIZODA Engine Error # 11010 Table 'ChkTBL' does not exist"},
      {1, {.table = "T"}, "RIZODA Engine Error # 1 An unknown error occurred"},
      {11047, {.table = "T", .os_code = 5},
       "RIZODA Engine Error # 11047 An unknown operating system error 5 occurred with the table "
       "'T'"},
      {9729, {.index = "ByName", .table = "BOOK"},
       "RIZODA Engine Error # 9729 Duplicate key found in the index 'ByName' of the table 'BOOK'"},
      {10023, {.index = "I", .field = "7", .table = "T"},
       "RIZODA Engine Error # 10023 Invalid field number '7' specified in the index 'I' for the "
       "table 'T'"},
      {10051, {.text = "Unknown or unexpected symbol '~' found in filter expression", .table = "ChkTBL"},
       "RIZODA Engine Error # 10051 Filter error for the table 'ChkTBL' - Unknown or unexpected "
       "symbol '~' found in filter expression"},
      {10758, {}, "RIZODA Engine Error # 10758 The database engine is not initialized"},
  };
  for (const MessageCase& c : cases) {
    ERIZODAEngineError e = Catch(c.code, c.ctx);
    EXPECT_EQ(e.Message(), c.message);
    EXPECT_EQ(e.EngineCode, c.code);
    // Every raise also records its code as the last error code.
    EXPECT_EQ(LastErrorCode(), c.code);
  }
}

TEST(EngineError, ExceptionCarriesItsContext) {
  ERIZODAEngineError e = Catch(9732, {.field = "Book_ID", .table = "ChkTBL", .database = "/d/",
                                      .os_code = 2});
  EXPECT_EQ(e.ContextField, "Book_ID");
  EXPECT_EQ(e.ContextTable, "ChkTBL");
  EXPECT_EQ(e.ContextDatabase, "/d/");
  EXPECT_EQ(e.OsCode, 2);
  EXPECT_EQ(EngineErrorConstantName(9732), "RIZODA_REQDERR");
  // A code with no constant name gives an empty string.
  EXPECT_TRUE(EngineErrorConstantName(2).empty());
}

// A 400-byte table name is kept on the exception as 255 bytes, while the message text after the
// prefix is cut to 254 bytes.
TEST(EngineError, TextIsCutTo254Bytes) {
  std::string long_name(400, 'x');
  ERIZODAEngineError e = Catch(11010, {.table = long_name});
  EXPECT_EQ(e.ContextTable.size(), 255u);
  EXPECT_EQ(e.Message().size(), std::string("RIZODA Engine Error # 11010 ").size() + 254);
}

TEST(EngineError, CodeOfForeignExceptionIs11047) {
  std::runtime_error foreign("x");
  // Exceptions that are not engine errors report RIZODA_OSUNKNOWN, whether passed directly or
  // through an exception_ptr. An engine error caught with current_exception keeps its own code.
  EXPECT_EQ(EngineCodeOf(foreign), RIZODA_OSUNKNOWN);
  EXPECT_EQ(EngineCodeOf(std::make_exception_ptr(foreign)), RIZODA_OSUNKNOWN);
  try {
    RaiseTableError(RIZODA_EOF, "T");
  } catch (...) {
    EXPECT_EQ(EngineCodeOf(std::current_exception()), RIZODA_EOF);
  }
}

}  // namespace
}  // namespace rizoda
