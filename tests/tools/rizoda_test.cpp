// The rizoda tool, driven in-process: the CSV reader, JSON output, every
// command's usage and error paths, and the round trip import -> dump.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/tools/tool_run.h"
#include "tools/rizoda/csv_reader.h"
#include "tools/rizoda/json_writer.h"
#include "tools/rizoda/rizoda_tool.h"

namespace {

using namespace rizoda::tool;
using kvltest::Rizoda;
using kvltest::TRun;

// Collects every row the reader yields until Next returns false; an ECsvError thrown by Next
// passes straight out, which the malformed-input test relies on.
std::vector<std::vector<std::string>> ReadAll(const std::string& text) {
  TCsvReader reader(text);
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> fields;
  while (reader.Next(fields)) rows.push_back(fields);
  return rows;
}

// Both CRLF and a bare LF end a record, and a last line without a break still gives a row. Inside
// quotes a doubled quote becomes one quote, and a comma or CRLF is kept as text. A lone comma
// gives two empty fields, while an empty line and a quoted empty string each give one empty field.
TEST(CsvReader, Rfc4180Cases) {
  using Rows = std::vector<std::vector<std::string>>;
  struct TCase {
    std::string Text;
    Rows Expect;
  };
  const TCase cases[] = {
      {"a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
      {"a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
      {"\"x,y\",\"say \"\"hi\"\"\"\r\n", {{"x,y", "say \"hi\""}}},
      {"\"two\r\nlines\",z\r\n", {{"two\r\nlines", "z"}}},
      {",\r\n", {{"", ""}}},
      {"\r\n", {{""}}},
      {"\"\"\n", {{""}}},
      {"\x83\x5c,\x95\x5c\r\n", {{"\x83\x5c", "\x95\x5c"}}},  // CP932 trail bytes stay
  };
  // SCOPED_TRACE attaches the input text to any failure, so a failing row in the table can be
  // identified.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(ReadAll(c.Text), c.Expect);
  }
}

TEST(CsvReader, MalformedInputNamesTheLine) {
  struct TCase {
    std::string Text;
    std::string Error;
  };
  const TCase cases[] = {
      {"a\nb\"c\n", "line 2: a quote inside an unquoted field"},
      {"a\n\"b\"c\n", "line 2: text after a closing quote"},
      {"a\n\"b\nc", "line 2: a quoted field does not end"},
  };
  for (const TCase& c : cases) {
    // ADD_FAILURE is reached only when no exception is thrown. The caught message must match
    // exactly, including its "line N: " prefix.
    try {
      ReadAll(c.Text);
      ADD_FAILURE() << c.Text;
    } catch (const ECsvError& e) {
      EXPECT_EQ(std::string(e.what()), c.Error);
    }
  }
}

TEST(Json, StringsNumbersAndHex) {
  EXPECT_EQ(JsonString("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
  EXPECT_EQ(JsonString("\x82\xa0"), "\"\xe3\x81\x82\"");  // あ from CP932
  // JsonNumber must give the shortest form that reads back (0.1 rather than a 17-digit expansion),
  // switch to exponent form for large magnitudes, and drop ".0" from integral values. A non-finite
  // value becomes null because JSON has no infinity.
  EXPECT_EQ(JsonNumber(0.1), "0.1");
  EXPECT_EQ(JsonNumber(1e300), "1e+300");
  EXPECT_EQ(JsonNumber(-2), "-2");
  EXPECT_EQ(JsonNumber(1.0 / 0.0), "null");
  // The length 3 is needed because the literal begins with NUL and would otherwise make an empty
  // string. Each byte becomes two lowercase digits.
  EXPECT_EQ(Hex(std::string("\x00\xff\x10", 3)), "00ff10");
}

TEST(Tool, HelpAndUsageErrors) {
  // With no arguments the tool returns a usage error, while --help alone succeeds.
  EXPECT_EQ(Rizoda({}).Code, kExitUsage);
  EXPECT_EQ(Rizoda({"--help"}).Code, kExitOk);
  for (const char* command : {"create", "info", "insert", "import", "dump", "count", "delete",
                              "update", "empty", "drop", "verify", "repair"}) {
    SCOPED_TRACE(command);
    TRun help = Rizoda({command, "--help"});
    EXPECT_EQ(help.Code, kExitOk);
    // rfind(prefix, 0) == 0 checks that the help text starts with "usage: rizoda" followed by the
    // command's own name.
    EXPECT_EQ(help.Out.rfind(std::string("usage: rizoda ") + command, 0), 0u);
    // A command given without its directory and table is a usage error.
    EXPECT_EQ(Rizoda({command}).Code, kExitUsage);
  }
  EXPECT_EQ(Rizoda({"frobnicate", "d", "t"}).Code, kExitUsage);
  kvltest::TempDir dir;
  // Field specs take the form name:kind with optional further parts. An unknown kind is a usage
  // error that names both the kind and the field.
  TRun bad_kind = Rizoda({"create", dir.path(), "T", "x:nokind"});
  EXPECT_EQ(bad_kind.Code, kExitUsage);
  EXPECT_NE(bad_kind.Err.find("unknown field kind 'nokind' for field x"), std::string::npos);
  // A size that is not a number is rejected.
  EXPECT_EQ(Rizoda({"create", dir.path(), "T", "x:string:abc"}).Code, kExitUsage);
  EXPECT_EQ(Rizoda({"create", dir.path(), "T"}).Code, kExitUsage);
  // None of these calls have a table T, yet they return kExitUsage rather than the kExitError a
  // missing table gives, so every argument is checked before the table is opened.
  EXPECT_EQ(Rizoda({"dump", dir.path(), "T", "--format", "xml"}).Code, kExitUsage);
  EXPECT_EQ(Rizoda({"count", dir.path(), "T", "--range", "5"}).Code, kExitUsage);
  EXPECT_EQ(Rizoda({"verify", dir.path(), "T", "--fast"}).Code, kExitUsage);
  // --nocase without --filter, a blank filter, update without any name=value assignment, and an
  // assignment passed to dump are all refused.
  EXPECT_EQ(Rizoda({"count", dir.path(), "T", "--nocase"}).Code, kExitUsage);
  EXPECT_EQ(Rizoda({"count", dir.path(), "T", "--filter", " "}).Code, kExitUsage);
  EXPECT_EQ(Rizoda({"update", dir.path(), "T", "--filter", "n = 1"}).Code, kExitUsage);
  EXPECT_EQ(Rizoda({"dump", dir.path(), "T", "n=1"}).Code, kExitUsage);
}

// For read-only commands a missing table is reported as the engine's numbered error with the table
// name, and the exit code is kExitError rather than a usage code.
TEST(Tool, MissingTableIsAnEngineError) {
  kvltest::TempDir dir;
  for (const char* command : {"info", "dump", "count"}) {
    TRun r = Rizoda({command, dir.path(), "Missing"});
    EXPECT_EQ(r.Code, kExitError) << command;
    EXPECT_NE(r.Err.find("RIZODA Engine Error # 11010 Table 'Missing' does not exist"),
              std::string::npos)
        << command << ": " << r.Err;
  }
}

TEST(Tool, CreateInfoAndDumpOfATableWithEveryKind) {
  kvltest::TempDir dir;
  // Every kind appears once. Sized kinds carry their size as the third part, and "required"
  // follows the size.
  const std::vector<std::string> fields = {"a:autoinc",      "s:string:10:required",
                                           "fc:fixedchar:4", "si:smallint",
                                           "i:integer",      "w:word",
                                           "b:boolean",      "f:float",
                                           "c:currency",     "bc:bcd:2",
                                           "d:date",         "t:time",
                                           "dt:datetime",    "by:bytes:4",
                                           "vb:varbytes:6",  "bl:blob",
                                           "m:memo",         "g:graphic",
                                           "fm:fmtmemo",     "tb:typedbinary",
                                           "li:largeint"};
  std::vector<std::string> args = {"create", dir.path(), "All"};
  args.insert(args.end(), fields.begin(), fields.end());
  // An empty name before '=' makes the unnamed primary index. In "ByS=s;i,unique,nocase" the key
  // fields are separated by ';' and the options come after commas.
  args.insert(args.end(), {"--index", "=a,primary", "--index", "ByS=s;i,unique,nocase"});
  TRun created = Rizoda(args);
  ASSERT_EQ(created.Code, kExitOk) << created.Err;
  TRun info = Rizoda({"info", dir.path(), "All"});
  ASSERT_EQ(info.Code, kExitOk) << info.Err;
  // Each piece is matched as a substring, so key order inside each JSON object is fixed: name,
  // kind, size, required for fields; name, fields, primary, unique, descending, nocase for
  // indexes. recordCount is the last key of the whole object.
  for (const char* piece :
       {"{\"name\":\"s\",\"kind\":\"string\",\"size\":10,\"required\":true}",
        "{\"name\":\"bc\",\"kind\":\"bcd\",\"size\":2,\"required\":false}",
        "{\"name\":\"li\",\"kind\":\"largeint\"",
        "{\"name\":\"ByS\",\"fields\":\"s;i\",\"primary\":false,\"unique\":true,"
        "\"descending\":false,\"nocase\":true}",
        "\"recordCount\":0}"})
    EXPECT_NE(info.Out.find(piece), std::string::npos) << piece << "\n" << info.Out;
  TRun dump = Rizoda({"dump", dir.path(), "All"});
  ASSERT_EQ(dump.Code, kExitOk) << dump.Err;
  // Dumping an empty table writes only the header row: each field name is quoted, names are
  // comma-separated, and the row ends with CRLF.
  EXPECT_EQ(dump.Out.substr(0, 16), "\"a\",\"s\",\"fc\",\"si");
  EXPECT_EQ(dump.Out.substr(dump.Out.size() - 6), "\"li\"\r\n");
  // A key range on a secondary index of an empty table counts 0 without error.
  TRun count = Rizoda({"count", dir.path(), "All", "--index", "ByS", "--range", "a..z"});
  EXPECT_EQ(count.Code, kExitOk) << count.Err;
  EXPECT_EQ(count.Out, "0\n");
  // Creating a table that already exists is an engine error, not a usage error.
  EXPECT_EQ(Rizoda({"create", dir.path(), "All", "x:integer"}).Code, kExitError);
}

TEST(Tool, ImportThenDumpReproducesTheCsv) {
  kvltest::TempDir dir;
  ASSERT_EQ(Rizoda({"create", dir.path(), "R", "id:autoinc", "name:string:20", "n:integer",
                    "--index", "=id,primary"})
                .Code,
            kExitOk);
  // Dump must reproduce this text byte for byte. That means quoted header and string fields,
  // unquoted numbers, doubled inner quotes, an empty field for the unset n in row 3, and CRLF line
  // ends.
  const std::string csv =
      "\"id\",\"name\",\"n\"\r\n1,\"plain\",10\r\n2,\"with \"\"quote\"\", comma\",-3\r\n"
      "3,\"\x83\x5c\x83\x74\x83\x67\",\r\n";
  kvltest::WriteFileBytes(dir.File("in.csv"), csv);
  TRun imported = Rizoda({"import", dir.path(), "R", dir.File("in.csv")});
  ASSERT_EQ(imported.Code, kExitOk) << imported.Err;
  TRun dump = Rizoda({"dump", dir.path(), "R"});
  EXPECT_EQ(dump.Out, csv);
  // With no --index, the range 2..2 selects only the record whose id is 2. Each JSON line starts
  // with _slot and _rowid before the fields.
  TRun jsonl = Rizoda({"dump", dir.path(), "R", "--format", "jsonl", "--range", "2..2"});
  EXPECT_EQ(
      jsonl.Out,
      "{\"_slot\":2,\"_rowid\":2,\"id\":2,\"name\":\"with \\\"quote\\\", comma\",\"n\":-3}\n");

  // A bad value stops the import at its line and field; nothing of it is written.
  kvltest::WriteFileBytes(dir.File("bad.csv"), "\"name\",\"n\"\r\n\"ok\",1\r\n\"x\",abc\r\n");
  // bad.csv has no id column, so autoinc assigns the ids.
  TRun bad = Rizoda({"import", dir.path(), "R", dir.File("bad.csv")});
  EXPECT_EQ(bad.Code, kExitError);
  EXPECT_NE(bad.Err.find("line 3, field n"), std::string::npos) << bad.Err;
  EXPECT_EQ(Rizoda({"count", dir.path(), "R"}).Out, "4\n");
  kvltest::WriteFileBytes(dir.File("broken.csv"), "\"name\",\"n\"\r\n\"open,1\r\n");
  TRun broken = Rizoda({"import", dir.path(), "R", dir.File("broken.csv")});
  EXPECT_EQ(broken.Code, kExitError);
  EXPECT_NE(broken.Err.find("line 2"), std::string::npos) << broken.Err;
  EXPECT_EQ(Rizoda({"count", dir.path(), "R"}).Out, "4\n");
  // Removing ids 1 and 2 leaves ids 3 and 4.
  EXPECT_EQ(Rizoda({"delete", dir.path(), "R", "--range", "1..2"}).Code, kExitOk);
  EXPECT_EQ(Rizoda({"count", dir.path(), "R"}).Out, "2\n");
  // empty keeps the table, so count still works and prints 0. After drop, count fails because the
  // table is gone.
  EXPECT_EQ(Rizoda({"empty", dir.path(), "R"}).Code, kExitOk);
  EXPECT_EQ(Rizoda({"count", dir.path(), "R"}).Out, "0\n");
  EXPECT_EQ(Rizoda({"drop", dir.path(), "R"}).Code, kExitOk);
  EXPECT_EQ(Rizoda({"count", dir.path(), "R"}).Code, kExitError);
}

// A table of 50 records made through the tool: SNo (primary), Book_ID
// (index ByBook).
void MakeBooks(const kvltest::TempDir& dir) {
  ASSERT_EQ(Rizoda({"create", dir.path(), "Books", "SNo:autoinc", "Book_ID:integer", "--index",
                    "=SNo,primary", "--index", "ByBook=Book_ID"})
                .Code,
            kExitOk);
  std::string csv = "\"Book_ID\"\r\n";
  // Because * and % bind left to right, this is 10000 + (i*7)%50. Since 7 and 50 share no factor,
  // i = 1..50 hits every value 10000..10049 exactly once (i=1 gives 10007, i=50 gives 10000), so
  // ByBook order differs from SNo order.
  for (int i = 1; i <= 50; ++i) csv += std::to_string(10000 + i * 7 % 50) + "\r\n";
  kvltest::WriteFileBytes(dir.File("in.csv"), csv);
  ASSERT_EQ(Rizoda({"import", dir.path(), "Books", dir.File("in.csv")}).Code, kExitOk);
}

// Returns the value as four little-endian bytes, lowest byte first, so 50 gives bytes 50,0,0,0.
// The cast to uint32 keeps the shifts defined for negative values.
std::string Le32(std::int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(static_cast<std::uint32_t>(v) >> (8 * i));
  return s;
}

TEST(ToolCheck, VerifyFindsIndexDamageAndRepairMendsIt) {
  kvltest::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(MakeBooks(dir));
  TRun sound = Rizoda({"verify", dir.path(), "Books"});
  EXPECT_EQ(sound.Code, kExitOk) << sound.Out << sound.Err;
  EXPECT_EQ(sound.Out, "Books: sound (50 records)\n");
  // This ByBook dump is taken before the damage, so it can be compared with the dump after repair.
  const std::string dump = Rizoda({"dump", dir.path(), "Books", "--index", "ByBook"}).Out;

  // The index file's ActiveRecordCount (offset 3974) says 7.
  kvltest::PatchFileBytes(dir.File("Books.IDX"), 3974, Le32(7));
  // The damaged bytes are kept so the test can check that repair's backup holds them unchanged.
  const std::string damaged = kvltest::ReadFileBytes(dir.File("Books.IDX"));
  TRun found = Rizoda({"verify", dir.path(), "Books"});
  EXPECT_EQ(found.Code, kExitError);
  // verify prints one line per problem, then a summary with the problem count, and exits with
  // kExitError.
  EXPECT_EQ(found.Out, "ActiveRecordCount 7, but 50 active records\nBooks: damaged (1 problem)\n");

  TRun repaired = Rizoda({"repair", dir.path(), "Books"});
  EXPECT_EQ(repaired.Code, kExitOk) << repaired.Out << repaired.Err;
  EXPECT_NE(repaired.Out.find("Books: rebuilt 3 indexes from 50 records; the former index file "
                              "is kept as " +
                              dir.File("Books.IBK")),
            std::string::npos)
      << repaired.Out;
  // The .IBK backup must equal the damaged index file byte for byte, and the rebuilt index must
  // give the same ByBook order as before the damage.
  EXPECT_EQ(kvltest::ReadFileBytes(dir.File("Books.IBK")), damaged);
  EXPECT_EQ(Rizoda({"verify", dir.path(), "Books"}).Code, kExitOk);
  EXPECT_EQ(Rizoda({"dump", dir.path(), "Books", "--index", "ByBook"}).Out, dump);
}

TEST(ToolCheck, AMissingIndexFileIsReportedByVerifyAndMadeByRepair) {
  kvltest::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(MakeBooks(dir));
  // Deleting the index file leaves a data file with no indexes. verify only reports this and does
  // not create the file, which is why ReadFileBytes still throws afterwards.
  std::remove(dir.File("Books.IDX").c_str());
  TRun found = Rizoda({"verify", dir.path(), "Books"});
  EXPECT_EQ(found.Code, kExitError);
  EXPECT_NE(found.Out.find("is missing"), std::string::npos) << found.Out;
  EXPECT_THROW(kvltest::ReadFileBytes(dir.File("Books.IDX")), std::exception);  // left alone
  TRun repaired = Rizoda({"repair", dir.path(), "Books"});
  EXPECT_EQ(repaired.Code, kExitOk) << repaired.Out << repaired.Err;
  EXPECT_NE(repaired.Out.find("former indexes are lost"), std::string::npos) << repaired.Out;
  EXPECT_EQ(Rizoda({"verify", dir.path(), "Books"}).Code, kExitOk);
  // Repair rebuilds the index file from the data file, and all 50 records remain.
  EXPECT_EQ(Rizoda({"count", dir.path(), "Books"}).Out, "50\n");
}

TEST(ToolCheck, RepairLeavesADamagedDataFileAlone) {
  kvltest::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(MakeBooks(dir));
  // Slot 2's status byte: after the 127-byte header, 2 x 768-byte
  // descriptors and slot 1 (RecordSize at header offset 21).
  const std::string header = kvltest::ReadFileBytes(dir.File("Books.DAT")).substr(0, 127);
  // The cast and << are applied before |, so this reads a little-endian 16-bit value. For example,
  // bytes 16 and 0 give 16.
  const long record_size =
      static_cast<std::uint8_t>(header[21]) | static_cast<std::uint8_t>(header[22]) << 8;
  // Slot 1 begins right after the two descriptors, one for each field, so adding one record_size
  // reaches the first byte of slot 2.
  kvltest::PatchFileBytes(dir.File("Books.DAT"), 127 + 2 * 768 + record_size, "\x09");
  const std::string dat = kvltest::ReadFileBytes(dir.File("Books.DAT"));
  const std::string idx = kvltest::ReadFileBytes(dir.File("Books.IDX"));
  TRun found = Rizoda({"verify", dir.path(), "Books"});
  EXPECT_EQ(found.Code, kExitError);
  EXPECT_NE(found.Out.find("record 2: status 9"), std::string::npos) << found.Out;
  TRun refused = Rizoda({"repair", dir.path(), "Books"});
  EXPECT_EQ(refused.Code, kExitError);
  EXPECT_NE(refused.Out.find("record 2: status 9\nBooks: the data file is damaged; nothing was "
                             "changed\n"),
            std::string::npos)
      << refused.Out;
  // After refusing, repair leaves both files byte-identical to the copies taken just after the
  // patch.
  EXPECT_EQ(kvltest::ReadFileBytes(dir.File("Books.DAT")), dat);
  EXPECT_EQ(kvltest::ReadFileBytes(dir.File("Books.IDX")), idx);
}

// What a writer killed half-way leaves (without a journal: another program,
// or files copied in that state): the table no longer opens (8961), and
// repair mends it, saying what it changed; damage a crash does not explain
// is still refused with nothing changed.
TEST(ToolCheck, RepairMendsWhatOnlyACrashLeavesInTheDataFile) {
  kvltest::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(MakeBooks(dir));
  const std::string good = kvltest::ReadFileBytes(dir.File("Books.DAT"));
  const long record_size = static_cast<std::uint8_t>(good[21]) | static_cast<std::uint8_t>(good[22])
                                                                     << 8;
  // This is where slot 1 begins: 127 + 1536 = 1663 bytes in, so slot n starts at head +
  // (n-1)*record_size.
  const std::size_t head = 127 + 2 * 768;
  const std::string slot50 = good.substr(head + 49 * record_size, record_size);
  // The header as it was before record 50 was added: NextRecordNo 50 and
  // LastAutoInc 49 (header offsets 13 and 17).
  std::string behind = good;
  behind.replace(13, 4, Le32(50));
  behind.replace(17, 4, Le32(49));
  const std::string zeros(static_cast<std::size_t>(record_size), '\0');
  struct TCase {
    const char* Name;
    std::string Dat;
    const char* Says;  // the change reported
    int Records;       // after the repair
  } cases[] = {
      {"record written, header not", behind,
       "1 record(s) beyond the header's count (slots 50..50) kept", 50},
      {"slot extended, never written", behind.substr(0, head + 49 * record_size) + zeros,
       "1 slot(s) beyond the header's count that were never written removed", 49},
      {"record write cut short", good + slot50.substr(0, 5),
       "a slot cut short at the end (5 bytes) removed", 50},
      {"LastAutoInc behind", good.substr(0, 17) + Le32(40) + good.substr(21),
       "LastAutoInc raised from 40 to 50", 50},
  };
  // The healthy index file is restored before each case, together with that case's data file, so
  // no case inherits state from an earlier one or from an earlier repair.
  const std::string idx = kvltest::ReadFileBytes(dir.File("Books.IDX"));
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    kvltest::WriteFileBytes(dir.File("Books.DAT"), k.Dat);
    kvltest::WriteFileBytes(dir.File("Books.IDX"), idx);
    // Every case except "LastAutoInc behind" first checks that the table fails to open; that case
    // skips the check.
    if (std::string(k.Name) != "LastAutoInc behind") {
      EXPECT_NE(Rizoda({"count", dir.path(), "Books"}).Code, kExitOk);  // 8961 before
    }
    TRun repaired = Rizoda({"repair", dir.path(), "Books"});
    EXPECT_EQ(repaired.Code, kExitOk) << repaired.Out << repaired.Err;
    EXPECT_NE(repaired.Out.find(k.Says), std::string::npos) << repaired.Out;
    EXPECT_EQ(Rizoda({"verify", dir.path(), "Books"}).Code, kExitOk);
    EXPECT_EQ(Rizoda({"count", dir.path(), "Books"}).Out, std::to_string(k.Records) + "\n");
  }
  // A slot beyond the count that is neither a record nor zeros: refused,
  // nothing changed.
  std::string garbage = behind;
  // This changes byte 1 of slot 50 in the "behind" image, so the slot beyond the header's count is
  // neither a valid record nor all zeros.
  garbage[head + 49 * record_size + 1] = '\x7f';
  kvltest::WriteFileBytes(dir.File("Books.DAT"), garbage);
  kvltest::WriteFileBytes(dir.File("Books.IDX"), idx);
  TRun refused = Rizoda({"repair", dir.path(), "Books"});
  EXPECT_EQ(refused.Code, kExitError);
  EXPECT_NE(refused.Out.find("slot 50 beyond the header's count of 49 holds neither a record nor "
                             "zeros\nBooks: the data file is damaged; nothing was changed\n"),
            std::string::npos)
      << refused.Out;
  EXPECT_EQ(kvltest::ReadFileBytes(dir.File("Books.DAT")), garbage);
  EXPECT_EQ(kvltest::ReadFileBytes(dir.File("Books.IDX")), idx);
}

TEST(Tool, FilterOnDumpCountDeleteAndUpdate) {
  kvltest::TempDir dir;
  // The imported rows are Smith 1, smart 2, Jones 3, Sm*th 4, and an empty name with n 5.
  ASSERT_EQ(Rizoda({"create", dir.path(), "B", "id:autoinc", "name:string:10", "n:integer",
                    "--index", "=id,primary", "--index", "ByN=n"})
                .Code,
            kExitOk);
  kvltest::WriteFileBytes(dir.File("b.csv"),
                          "\"name\",\"n\"\r\n\"Smith\",1\r\n\"smart\",2\r\n\"Jones\",3\r\n"
                          "\"Sm*th\",4\r\n\"\",5\r\n");
  ASSERT_EQ(Rizoda({"import", dir.path(), "B", dir.File("b.csv")}).Code, kExitOk);
  struct TCase {
    std::vector<std::string> Options;
    const char* Count;
  } cases[] = {
      {{"--filter", "n >= 3"}, "3\n"},
      {{"--filter", "name = 'Sm*'"}, "2\n"},
      {{"--filter", "name = 'Sm*'", "--nocase"}, "3\n"},
      {{"--filter", "name = 'Sm*'", "--nopartial"}, "0\n"},
      {{"--filter", "name IS NULL"}, "1\n"},
      {{"--filter", "n > 1 AND name <> 'Jones'", "--index", "ByN", "--range", "..4"}, "2\n"},
  };
  for (const TCase& k : cases) {
    std::vector<std::string> args = {"count", dir.path(), "B"};
    args.insert(args.end(), k.Options.begin(), k.Options.end());
    TRun r = Rizoda(args);
    EXPECT_EQ(r.Code, kExitOk) << r.Err;
    // Options[1] is the filter text, printed to show which case failed.
    EXPECT_EQ(r.Out, k.Count) << k.Options[1];
  }
  // A filter that does not parse is an engine error carrying 10051, not a usage error like the
  // blank filter above.
  TRun bad = Rizoda({"count", dir.path(), "B", "--filter", "n +"});
  EXPECT_EQ(bad.Code, kExitError);
  EXPECT_NE(bad.Err.find("10051"), std::string::npos) << bad.Err;

  TRun dump = Rizoda({"dump", dir.path(), "B", "--filter", "n IN (2, 4)"});
  EXPECT_EQ(dump.Out, "\"id\",\"name\",\"n\"\r\n2,\"smart\",2\r\n4,\"Sm*th\",4\r\n");

  // Update: the records are changed even when the change takes them out of
  // the filter; a value that does not fit stops with the record and field.
  TRun updated = Rizoda({"update", dir.path(), "B", "--filter", "n < 3", "n=30", "name=x"});
  ASSERT_EQ(updated.Code, kExitOk) << updated.Err;
  EXPECT_NE(updated.Err.find("2 records updated"), std::string::npos) << updated.Err;
  EXPECT_EQ(Rizoda({"count", dir.path(), "B", "--filter", "n = 30 AND name = 'x'"}).Out, "2\n");
  // With no filter every record is targeted. "abc" does not fit the integer field n, so the tool
  // stops with an error naming that field.
  TRun wrong = Rizoda({"update", dir.path(), "B", "n=abc"});
  EXPECT_EQ(wrong.Code, kExitError);
  EXPECT_NE(wrong.Err.find("field n"), std::string::npos) << wrong.Err;
  // An assignment to a field the table lacks is a usage error.
  EXPECT_EQ(Rizoda({"update", dir.path(), "B", "nope=1"}).Code, kExitUsage);

  // Deleting the two records with n = 30 leaves 3 of the 5.
  EXPECT_EQ(Rizoda({"delete", dir.path(), "B", "--filter", "n = 30"}).Code, kExitOk);
  EXPECT_EQ(Rizoda({"count", dir.path(), "B"}).Out, "3\n");
}

}  // namespace

namespace {

// A corruption error tells the administrator which file is damaged, where
// and how, after the engine's message.
TEST(Tool, CorruptionErrorsNameTheFileAndThePlace) {
  kvltest::TempDir dir;
  ASSERT_EQ(Rizoda({"create", dir.path(), "T", "n:integer"}).Code, kExitOk);
  // The two bytes are little-endian, so 1 + 4*256 = 1025, one above the limit of 1024 named in the
  // message. The length 2 is given explicitly so the string holds exactly those two bytes.
  kvltest::PatchFileBytes(dir.File("T.DAT"), 23, std::string("\x01\x04", 2));  // FieldCount 1025
  for (const char* command : {"dump", "verify"}) {
    const TRun r = Rizoda({command, dir.path(), "T"});
    EXPECT_EQ(r.Code, kExitError) << command;
    // Both dump and verify must append the file name, its header region, the offending value and
    // the limit to the engine's message.
    EXPECT_NE(r.Err.find("RIZODA Engine Error # 8961 Header information corrupt in the table 'T' "
                         "(T.DAT, header: FieldCount 1025 above 1024)"),
              std::string::npos)
        << command << ": " << r.Err;
  }
}

}  // namespace
