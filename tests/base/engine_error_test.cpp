/*
 * Tests how engine errors are raised, formatted and recorded. RaiseEngineError throws an
 * ERIZODAEngineError whose message is "RIZODA Engine Error # " with the code and then the code's
 * template filled from an EngineErrorContext. Context strings are cut to fit without splitting
 * double-byte characters, and the last error's code and context are kept for LastErrorCode,
 * LastErrorContext and EngineErrorText. The tests also cover the table of codes with their
 * constant names and templates, the code given to foreign exceptions, and raising on several
 * threads at once.
 */
#include "base/engine_error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/cp932.h"

namespace rizoda {
namespace {

// Raises the code and returns the caught exception by value for inspection; reaching the final
// throw means RaiseEngineError returned without raising.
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
  // Designated initializers set only the named context fields and leave the rest empty; a template
  // takes its fields in its own order, so 10023 puts the field first, then the index, then the
  // table, whatever order the initializer lists them in.
  const MessageCase cases[] = {
      {11010, {.table = "ChkTBL"}, "RIZODA Engine Error # 11010 Table 'ChkTBL' does not exist"},
      {1, {.table = "T"}, "RIZODA Engine Error # 1 An unknown error occurred"},
      {11047,
       {.table = "T", .os_code = 5},
       "RIZODA Engine Error # 11047 An unknown operating system error 5 occurred with the table "
       "'T'"},
      {9729,
       {.index = "ByName", .table = "BOOK"},
       "RIZODA Engine Error # 9729 Duplicate key found in the index 'ByName' of the table 'BOOK'"},
      {10023,
       {.index = "I", .field = "7", .table = "T"},
       "RIZODA Engine Error # 10023 Invalid field number '7' specified in the index 'I' for the "
       "table 'T'"},
      {10051,
       {.text = "Unknown or unexpected symbol '~' found in filter expression", .table = "ChkTBL"},
       "RIZODA Engine Error # 10051 Filter error for the table 'ChkTBL' - Unknown or unexpected "
       "symbol '~' found in filter expression"},
      {10758, {}, "RIZODA Engine Error # 10758 The database engine is not initialized"},
  };
  for (const MessageCase& c : cases) {
    ERIZODAEngineError e = Catch(c.code, c.ctx);
    EXPECT_EQ(e.Message(), c.message);
    EXPECT_EQ(e.EngineCode, c.code);
    // Every raise also records its code as the last error.
    EXPECT_EQ(LastErrorCode(), c.code);
  }
}

TEST(EngineError, ExceptionCarriesItsContext) {
  ERIZODAEngineError e =
      Catch(9732, {.field = "Book_ID", .table = "ChkTBL", .database = "/d/", .os_code = 2});
  EXPECT_EQ(e.ContextField, "Book_ID");
  EXPECT_EQ(e.ContextTable, "ChkTBL");
  EXPECT_EQ(e.ContextDatabase, "/d/");
  EXPECT_EQ(e.OsCode, 2);
  // Constant names are looked up by code, and a code without a constant gives an empty name.
  EXPECT_EQ(EngineErrorConstantName(9732), "RIZODA_REQDERR");
  EXPECT_TRUE(EngineErrorConstantName(2).empty());
}

TEST(EngineError, TextIsCutTo254Bytes) {
  std::string long_name(400, 'x');
  ERIZODAEngineError e = Catch(11010, {.table = long_name});
  // The 400-byte name is kept as 255 bytes in ContextTable, while the message text after the
  // prefix holds only 254.
  EXPECT_EQ(e.ContextTable.size(), 255u);
  EXPECT_EQ(e.Message().size(), std::string("RIZODA Engine Error # 11010 ").size() + 254);
}

TEST(EngineError, CodeOfForeignExceptionIs11047) {
  std::runtime_error foreign("x");
  // Any exception that is not an engine error maps to RIZODA_OSUNKNOWN, whether passed by
  // reference or as an exception_ptr; an engine error inside an exception_ptr gives its own code.
  EXPECT_EQ(EngineCodeOf(foreign), RIZODA_OSUNKNOWN);
  EXPECT_EQ(EngineCodeOf(std::make_exception_ptr(foreign)), RIZODA_OSUNKNOWN);
  try {
    RaiseTableError(RIZODA_EOF, "T");
  } catch (...) {
    EXPECT_EQ(EngineCodeOf(std::current_exception()), RIZODA_EOF);
  }
}

// One code of each group, with its constant and its full template as the
// table of codes gives them.
TEST(EngineError, ConstantsAndTemplatesOfEachGroup) {
  struct Case {
    std::uint16_t code;
    const char* constant;
    const char* text;
  };
  // The codes are written in hex here: 0x2604 is 9732 and 0x2A06 is 10758, the same codes used in
  // decimal above.
  const Case cases[] = {
      {0x2201, "RIZODA_BOF", "Beginning of table '%s' unexpectedly encountered"},
      {0x2305, "RIZODA_INDEXCORRUPT", "Index page buffers corrupt in the table '%s'"},
      {0x2405, "RIZODA_FILENOACCESS", "Error accessing header information for the table '%s'"},
      {0x2514, "RIZODA_FLDLIMIT",
       "Maximum or minimum limits on number of fields, auto-increment field value, or field "
       "size exceeded in the table '%s'"},
      {0x2604, "RIZODA_REQDERR", "A value must be provided for the field '%s' in the table '%s'"},
      {0x2727, "RIZODA_INVALIDIDXDESC",
       "Invalid field number '%s' specified in the index '%s' for the table '%s'"},
      {0x2812, "RIZODA_RECLOCKFAILED", "Record in the table '%s' is in use by another user"},
      {0x2902, "RIZODA_NOTSUFFTABLERIGHTS",
       "Insufficient rights to the table '%s', a password is required"},
      {0x2A06, "RIZODA_NOTINITIALIZED", "The database engine is not initialized"},
      {0x2B09, "RIZODA_OSEINVMEM", "Invalid length for the in-memory table '%s'"},
      {0x2C18, "RIZODA_REMOTENOTAUTH",
       "The user '%s' is not authorized to perform this operation with the database '%s' on the "
       "database server at '%s'"},
      {0x2EAD, "RIZODA_SQLPARSE", "SQL error - %s"},
      {0x2F03, "RIZODA_OLDVERSION", "The table '%s' is not the correct version"},
      {0x3004, "RIZODA_SEARCHCOLREQD",
       "Invalid field '%s' specified for the index '%s' in the table '%s'"},
      {0x3304, "RIZODA_TABLEEXISTS", "The table '%s' already exists"},
      {0x3A9A, "RIZODA_UNCOMPRESS", "Error uncompressing data"},
      {0x3E06, "RIZODA_CANNOTLOADLDDRV",
       "The language driver for the table '%s' is not available or installed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(EngineErrorConstantName(c.code), c.constant);
    EXPECT_EQ(EngineErrorTemplate(c.code), c.text);
  }
  // The full list holds 90 codes in ascending order, each with a RIZODA_ constant name.
  std::vector<std::uint16_t> codes = EngineErrorCodes();
  EXPECT_EQ(codes.size(), 90u);
  EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
  for (std::uint16_t code : codes) {
    EXPECT_EQ(EngineErrorConstantName(code).substr(0, 7), "RIZODA_") << code;
  }
}

// Placeholders are filled in the order the table names, from the right context
// fields, including the ones without a table.
TEST(EngineError, PlaceholdersFromServerUserAndDatabase) {
  // 11288 fills in the user, the database and then the server, following the template rather than
  // the context, and leaves the table "T" unused.
  ERIZODAEngineError e =
      Catch(11288, {.server = "srv", .user = "u", .table = "T", .database = "db"});
  EXPECT_EQ(e.Message(),
            "RIZODA Engine Error # 11288 The user 'u' is not authorized to perform this operation "
            "with the database 'db' on the database server at 'srv'");
  e = Catch(11279, {.server = "srv", .text = "boom"});
  EXPECT_EQ(e.Message(),
            "RIZODA Engine Error # 11279 An unknown error ('boom') occurred with the connection to "
            "the database server at 'srv', please check the server log");
}

// A placeholder in a context text is text, not a placeholder.
TEST(EngineError, ContextTextIsNotReinterpreted) {
  // The context text "100%s" goes in as it stands; its %s is never filled with the table name.
  ERIZODAEngineError e = Catch(10051, {.text = "100%s", .table = "T"});
  EXPECT_EQ(e.Message(), "RIZODA Engine Error # 10051 Filter error for the table 'T' - 100%s");
}

// Cuts never split a double-byte character.
TEST(EngineError, CutsKeepDoubleByteCharactersWhole) {
  static const std::string kKanji = platform::Sjis("図");  // two bytes
  // 1 + 127 * 2 = 255 bytes: fits exactly; 2 + 127 * 2 = 256 would end in half a character.
  std::string fits = "x" + [] {
    std::string s;
    for (int i = 0; i < 127; ++i) s += kKanji;
    return s;
  }();
  // "x" plus 127 kanji is 255 bytes, so the name is kept whole.
  ERIZODAEngineError e = Catch(11010, {.table = fits});
  EXPECT_EQ(e.ContextTable, fits);
  e = Catch(11010, {.table = "y" + fits});
  // With "y" in front it is 256 bytes; a cut at 255 would end on a lead byte, so 254 bytes are
  // kept, ending on a whole character.
  EXPECT_EQ(e.ContextTable, ("y" + fits).substr(0, 254));
  // The text of the last error: "Table 'yx" is 9 bytes, so 254 would end on
  // the first byte of a kanji; the text stops before it.
  std::string text = EngineErrorText(11010);
  EXPECT_EQ(text.size(), 253u);
}

TEST(EngineError, LastErrorContextIsWholeAndPerError) {
  // The first error sets a field and a table, the second only a table and an OS code.
  Catch(9730, {.field = "F", .table = "T", .os_code = 0});
  Catch(11047, {.table = "U", .os_code = 22});
  TLastErrorContext ctx = LastErrorContext();
  EXPECT_EQ(ctx.Code, 11047);
  EXPECT_EQ(ctx.OsCode, 22);
  EXPECT_EQ(ctx.Table, "U");
  EXPECT_TRUE(ctx.Field.empty());  // cleared before the second error was stored
}

// Errors raised on several threads at once each carry their own context.
TEST(EngineError, ConcurrentRaisesKeepTheirOwnContext) {
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      std::string table = "T" + std::to_string(t);
      for (int i = 0; i < 500; ++i) {
        try {
          // Each thread raises with its own table name and OS code, so any mix-up between threads
          // shows as another thread's name or code in the caught exception or its message.
          RaiseEngineError(RIZODA_KEYVIOL, {.index = table, .table = table, .os_code = t});
        } catch (const ERIZODAEngineError& e) {
          if (e.ContextTable != table || e.OsCode != t ||
              e.Message().find("'" + table + "' of the table '" + table + "'") ==
                  std::string::npos) {
            // Each thread writes only its own slot, and the slots are read after every join.
            ++wrong[static_cast<std::size_t>(t)];
          }
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace rizoda
