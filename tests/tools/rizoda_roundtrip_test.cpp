// The rizoda tool as an administrator uses it: the argument parser, export
// and restore of every field kind without loss in both formats, open key
// ranges, and the refusals with their messages and exit statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "engine/components/rizoda_session.h"
#include "engine/components/rizoda_table.h"
#include "platform/cp932.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/tool_run.h"
#include "tools/rizoda/arguments.h"
#include "tools/rizoda/rizoda_tool.h"
#include "tools/rizoda/tool_common.h"

namespace {

using namespace rizoda::tool;
using kvltest::Rizoda;
using kvltest::TRun;

// Empty when `a` equals `b`; otherwise where they first differ, with a
// little of each (outputs here are too long to print whole).
std::string Difference(const std::string& a, const std::string& b) {
  // Returning an empty string on equality lets EXPECT_EQ(Difference(...), "") print only the short
  // locator when the outputs differ, instead of both long outputs.
  if (a == b) return {};
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  // Context starts up to 20 bytes before the first differing byte, and 60 bytes of each side are
  // shown. For example, a difference at byte 100 shows bytes 80 to 139 of both. substr clips at
  // the end, so an output that is a prefix of the other also works.
  const std::size_t from = at < 20 ? 0 : at - 20;
  return "at byte " + std::to_string(at) + ": ..." + a.substr(from, 60) + " | ..." +
         b.substr(from, 60);
}

// a is taken by value, so b is appended to a copy and the caller's vector stays as it was.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- Arguments ----------------------------------------------------------------------------------

TEST(Arguments, OptionsStandAnywhereAndDoubleDashEndsThem) {
  // index takes a value and, as the repeated case below shows, may be given more than once. flag
  // takes no value. format takes a value and may appear only once.
  const std::vector<TOptionSpec> specs = {{"index", true, true}, {"flag", false}, {"format", true}};
  struct TCase {
    std::vector<std::string> Args;
    std::vector<std::string> Positional;
    std::string Format;
    bool Flag;
  };
  // The cases cover options placed before, between and after positionals, and the "--name=value"
  // form. After "--" everything is positional. A lone "-" and "n=-3" stay positional. A value that
  // looks like an option is still taken as the value.
  const TCase cases[] = {
      {{"--flag", "a", "b"}, {"a", "b"}, "", true},
      {{"a", "--format", "csv", "b"}, {"a", "b"}, "csv", false},
      {{"a", "--format=jsonl", "b", "--flag"}, {"a", "b"}, "jsonl", true},
      {{"a", "--", "--flag", "-x"}, {"a", "--flag", "-x"}, "", false},
      {{"-", "n=-3"}, {"-", "n=-3"}, "", false},
      {{"--format", "--flag"}, {}, "--flag", false},  // a value may look like an option
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Args));
    const TArguments args(c.Args, specs);
    EXPECT_EQ(args.Positional(), c.Positional);
    EXPECT_EQ(args.Value("format"), c.Format);
    EXPECT_EQ(args.Has("flag"), c.Flag);
  }
  // The separate form and the "=" form feed the same repeated option, in command-line order. In
  // "--index=b=y" only the first "=" ends the option name, so the value keeps its own "=".
  const TArguments repeated({"--index", "a=x", "t", "--index=b=y"}, specs);
  EXPECT_EQ(repeated.Values("index"), (std::vector<std::string>{"a=x", "b=y"}));
  // "-h" asks for help even when it comes after a positional.
  EXPECT_TRUE(TArguments({"x", "-h"}, specs).HelpAsked());

  struct TBad {
    std::vector<std::string> Args;
    const char* Message;
  };
  // Each bad command line must make the constructor throw EUsage, whose what() is exactly the
  // given text.
  const TBad bad[] = {
      {{"--nope"}, "unknown option '--nope'"},
      {{"-x"}, "unknown option '-x'"},
      {{"--format"}, "--format needs a value"},
      {{"--flag=1"}, "--flag takes no value"},
      {{"--format", "a", "--format", "b"}, "--format is given more than once"},
  };
  for (const TBad& b : bad) {
    try {
      // Reaching the next line means the constructor accepted arguments it should have refused.
      TArguments args(b.Args, specs);
      ADD_FAILURE() << b.Message;
    } catch (const EUsage& e) {
      EXPECT_EQ(std::string(e.what()), b.Message);
    }
  }
}

// ---- Lossless export and restore ----------------------------------------------------------------

const std::vector<std::string> kEveryKind = {
    "a:autoinc",   "s:string:20",    "fc:fixedchar:4", "si:smallint", "i:integer", "w:word",
    "b:boolean",   "f:float",        "c:currency",     "bc:bcd:2",    "d:date",    "t:time",
    "dt:datetime", "by:bytes:4",     "vb:varbytes:6",  "bl:blob",     "m:memo",    "g:graphic",
    "fm:fmtmemo",  "tb:typedbinary", "li:largeint"};

// The table holds every field kind of kEveryKind in that order, with a primary index on the
// autoinc field a, so each copy made later has the same definition.
void CreateEveryKind(const std::string& dir) {
  std::vector<std::string> args = Concat({"create", dir, "All"}, kEveryKind);
  args.insert(args.end(), {"--index", "=a,primary"});
  TRun r = Rizoda(args);
  ASSERT_EQ(r.Code, kExitOk) << r.Err;
}

// A CSV file in the form dump writes: edge values of every kind, a record
// of nulls, CR/LF, quotes and commas inside values, Japanese text, a long
// memo. Dumping the imported table must give these bytes back.
std::string EveryKindCsv() {
  // The CSV is written in CP932, the encoding import reads when no --encoding is given. The
  // Japanese text is therefore converted before it goes into the file.
  const std::string japanese = platform::Utf8ToCp932("図書「点検」ソ表");
  const std::string long_memo(20000, 'x');
  // The header lists the 21 fields in kEveryKind order; dump writes its header the same way,
  // quoted and joined by commas.
  std::string csv =
      "\"a\",\"s\",\"fc\",\"si\",\"i\",\"w\",\"b\",\"f\",\"c\",\"bc\",\"d\",\"t\",\"dt\",\"by\","
      "\"vb\",\"bl\",\"m\",\"g\",\"fm\",\"tb\",\"li\"\r\n";
  // Limits and the values a 15-digit text would spoil.
  csv +=
      "1,\"say \"\"hi\"\", a\",\"abcd\",-32768,-2147483648,0,\"False\",0.30000000000000004,"
      "1.7976931348623157e+308,\"-123456789012345678901234567890.12\",\"0001-01-01\","
      "\"00:00:00\",\"0001-01-01T00:00:00\",\"00000000\",\"\",\"00\",,\"ff\",,\"00ff\","
      "-9223372036854775808\r\n";
  // Record 2 holds the opposite limits: smallint 32767, the largest integer, word 65535 and the
  // smallest positive double 5e-324. It also holds negative zero as currency, the last date and
  // time with milliseconds, and a memo whose CR/LF, comma and doubled quotes sit inside one quoted
  // value.
  csv += "2,\"" + japanese +
         "\",\"z\",32767,2147483647,65535,\"True\",5e-324,-0,\"0.01\","
         "\"9999-12-31\",\"23:59:59.999\",\"9999-12-31T23:59:59.999\",\"ffffffff\","
         "\"00ff10ab\",\"" +
         std::string(64, 'a') +
         "\",\"two\r\nlines, \"\"quoted\"\"\r\n\","
         "\"89504e47\",\"{\\rtf1 " +
         japanese + "}\",\"deadbeef\",9223372036854775807\r\n";
  // Record 3 gives only a. All 20 other fields are empty, which reads as null and is written back
  // as nothing between the commas.
  csv += "3,,,,,,,,,,,,,,,,,,,,\r\n";
  // Record 4 holds infinities for float and currency, a leap day, empty bytes and blob fields, a
  // 20000-byte memo and largeint 0.
  csv +=
      "4,\"x\",,1,-1,1,\"True\",inf,-inf,\"0\",\"2024-02-29\",\"10:20:30.001\","
      "\"2024-01-02T03:04:05\",,\"7f\",,\"" +
      long_memo + "\",,,,0\r\n";
  // Record 7 leaves a gap after 4 in the autoinc values, which --keep-autoinc must keep. Its s is
  // given as raw bytes, and nan is the float.
  csv += "7,\"\x83\x5c\x83\x74\x83\x67\",,,,,,nan,1e-07,\"1\",,\"12:00:00.5\",,,,,\"" + japanese +
         "\",,,,\r\n";
  return csv;
}

// Three directories each get the same empty table. The source is imported from the handmade CSV
// and dumped in both formats. Each dump is then imported into its own copy, and each copy must
// dump back byte for byte in both formats and verify sound.
TEST(RoundTrip, EveryKindSurvivesDumpImportDumpInBothFormats) {
  kvltest::TempDir dir;
  const std::string source = dir.path() + "/source", csv_copy = dir.path() + "/csv",
                    json_copy = dir.path() + "/json";
  for (const std::string& d : {source, csv_copy, json_copy}) {
    // mkdir returns 0 only when it makes the directory, so each of the three starts empty inside
    // the temporary directory.
    ASSERT_EQ(::mkdir(d.c_str(), 0777), 0);
    ASSERT_NO_FATAL_FAILURE(CreateEveryKind(d));
  }
  std::string csv = EveryKindCsv();
  // "12:00:00.5" is the tool's input form; dump writes the three digits.
  kvltest::WriteFileBytes(dir.File("in.csv"), csv);
  // --keep-autoinc stores the file's a values 1, 2, 3, 4 and 7, where the table would otherwise
  // number the records itself.
  TRun imported = Rizoda({"import", source, "All", dir.File("in.csv"), "--keep-autoinc"});
  ASSERT_EQ(imported.Code, kExitOk) << imported.Err;
  // Only the expected text changes, after the import has read the original. The 10 characters of
  // "12:00:00.5" become the 12 of "12:00:00.500", the form dump writes.
  const std::size_t half = csv.find("12:00:00.5");
  csv.replace(half, 10, "12:00:00.500");

  TRun dump = Rizoda({"dump", source, "All"});
  ASSERT_EQ(dump.Code, kExitOk) << dump.Err;
  EXPECT_EQ(Difference(dump.Out, csv), "");
  // The JSON Lines dump adds _slot and _rowid to each record. Record 7 is the fifth record stored,
  // so it shows slot 5 and row id 7.
  TRun json = Rizoda({"dump", source, "All", "--format", "jsonl"});
  ASSERT_EQ(json.Code, kExitOk) << json.Err;
  // A few values in their JSON form.
  for (const char* piece :
       {"\"f\":0.30000000000000004", "\"c\":1.7976931348623157e+308", "\"f\":\"inf\"", "\"c\":-0,",
        "\"vb\":\"\"", "\"vb\":null", "\"m\":\"two\\r\\nlines, \\\"quoted\\\"\\r\\n\"",
        "\"dt\":\"9999-12-31T23:59:59.999\"", "\"b\":true", "\"_slot\":5,\"_rowid\":7"})
    EXPECT_NE(json.Out.find(piece), std::string::npos) << piece;

  // Each dump becomes a file imported into an empty copy, so the CSV form and the JSON Lines form
  // are each tested as import input.
  kvltest::WriteFileBytes(dir.File("out.csv"), dump.Out);
  kvltest::WriteFileBytes(dir.File("out.jsonl"), json.Out);
  TRun from_csv = Rizoda({"import", csv_copy, "All", dir.File("out.csv"), "--keep-autoinc"});
  ASSERT_EQ(from_csv.Code, kExitOk) << from_csv.Err;
  TRun from_json = Rizoda({"import", json_copy, "All", dir.File("out.jsonl"), "--keep-autoinc"});
  ASSERT_EQ(from_json.Code, kExitOk) << from_json.Err;
  // Both copies are compared with the source's dumps in both formats. A CSV-restored copy must
  // therefore also give the same _slot and _rowid values in its JSON Lines dump.
  for (const std::string& copy : {csv_copy, json_copy}) {
    SCOPED_TRACE(copy);
    EXPECT_EQ(Difference(Rizoda({"dump", copy, "All"}).Out, dump.Out), "");
    EXPECT_EQ(Difference(Rizoda({"dump", copy, "All", "--format", "jsonl"}).Out, json.Out), "");
    EXPECT_EQ(Rizoda({"verify", copy, "All"}).Code, kExitOk);
  }
  // The restored counter goes on after the highest value kept.
  ASSERT_EQ(Rizoda({"insert", csv_copy, "All", "s=next"}).Code, kExitOk);
  // The range 8..8 on the primary index selects only the new record. Its line must start right
  // after the header, whose length is the same as in the full dump, so its position is one past
  // the dump's first newline.
  EXPECT_EQ(Rizoda({"dump", csv_copy, "All", "--range", "8..8"}).Out.find("8,\"next\""),
            dump.Out.find('\n') + 1);
}

// Without --keep-autoinc the file's id column is passed over: 50 and 60 are stored as 1 and 2.
TEST(RoundTrip, WithoutKeepAutoincTheTableIssuesTheValues) {
  kvltest::TempDir dir;
  ASSERT_EQ(
      Rizoda({"create", dir.path(), "T", "id:autoinc", "n:integer", "--index", "=id,primary"}).Code,
      kExitOk);
  kvltest::WriteFileBytes(dir.File("in.csv"), "\"id\",\"n\"\r\n50,1\r\n60,2\r\n");
  ASSERT_EQ(Rizoda({"import", dir.path(), "T", dir.File("in.csv")}).Code, kExitOk);
  EXPECT_EQ(Rizoda({"dump", dir.path(), "T"}).Out, "\"id\",\"n\"\r\n1,1\r\n2,2\r\n");
  // With the flag the same file adds ids 50 and 60 after 1 and 2, in file order.
  ASSERT_EQ(Rizoda({"import", dir.path(), "T", dir.File("in.csv"), "--keep-autoinc"}).Code,
            kExitOk);
  EXPECT_EQ(Rizoda({"dump", dir.path(), "T"}).Out,
            "\"id\",\"n\"\r\n1,1\r\n2,2\r\n50,1\r\n60,2\r\n");
  // A value kept twice is refused by the table (the row id is unique).
  TRun twice = Rizoda({"import", dir.path(), "T", dir.File("in.csv"), "--keep-autoinc"});
  EXPECT_EQ(twice.Code, kExitError);
  EXPECT_NE(twice.Err.find("line 2"), std::string::npos) << twice.Err;
  EXPECT_EQ(Rizoda({"count", dir.path(), "T"}).Out, "4\n");
}

// ---- Open ranges -------------------------------------------------------------------------------

TEST(Ranges, AnEmptySideIsOpenOnEveryKindOfIndex) {
  kvltest::TempDir dir;
  // The indexes cover every kind a range is read on: ascending, descending, two fields unique,
  // case-insensitive text and descending case-insensitive text.
  ASSERT_EQ(Rizoda({"create", dir.path(), "K", "id:autoinc", "n:integer", "g:integer", "s:string:8",
                    "--index", "=id,primary", "--index", "Up=n", "--index", "Down=n,descending",
                    "--index", "Two=g;n,unique", "--index", "Text=s,nocase", "--index",
                    "TextDown=s,descending,nocase"})
                .Code,
            kExitOk);
  // 2,000 consecutive keys: n = 1..2000, g = n / 100, s = "k" + 4 digits.
  std::string csv = "\"n\",\"g\",\"s\"\r\n";
  // s is "k" plus four digits, k0001 to k2000, so text order equals number order.
  for (int n = 1; n <= 2000; ++n) {
    char s[16];
    std::snprintf(s, sizeof s, "k%04d", n);
    csv += std::to_string(n) + "," + std::to_string(n / 100) + ",\"" + s + "\"\r\n";
  }
  kvltest::WriteFileBytes(dir.File("in.csv"), csv);
  ASSERT_EQ(Rizoda({"import", dir.path(), "K", dir.File("in.csv")}).Code, kExitOk);
  struct TCase {
    const char* Index;
    const char* Range;
    const char* Count;
  };
  // Worked counts: on Up, "1990.." is 1990 to 2000, which is 11. Down runs high to low, so "..150"
  // is 2000 down to 150 (1851) and "150.." is 150 down to 1 (150). On Two, g is n / 100, so "19.."
  // is n 1900 to 2000 (101), "..0" is n 1 to 99, and "19;1950.." is 50 plus n 2000 (51). Text
  // ignores case, and an empty index name uses the primary index on id: 1995 to 2000 is 6.
  const TCase cases[] = {
      {"Up", "1990..", "11\n"},         {"Up", "..5", "5\n"},
      {"Up", "1990..2000", "11\n"},     {"Up", "..", "2000\n"},
      {"Down", "..150", "1851\n"},      {"Down", "150..", "150\n"},
      {"Down", "150..141", "10\n"},     {"Two", "19..", "101\n"},
      {"Two", "..0", "99\n"},           {"Two", "19;1950..", "51\n"},
      {"Two", "..0;10", "10\n"},        {"Text", "K1990..", "11\n"},
      {"Text", "..k0005", "5\n"},       {"TextDown", "..K0150", "1851\n"},
      {"TextDown", "k0150..", "150\n"}, {"", "1995..", "6\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Index) + " " + c.Range);
    TRun r = Rizoda({"count", dir.path(), "K", "--index", c.Index, "--range", c.Range});
    EXPECT_EQ(r.Code, kExitOk) << r.Err;
    EXPECT_EQ(r.Out, c.Count);
  }
  // On Down the open low side starts at the top key, so the dump runs 2000, 1999, 1998 in index
  // order.
  TRun dump = Rizoda({"dump", dir.path(), "K", "--index", "Down", "--range", "..1998"});
  EXPECT_EQ(dump.Out,
            "\"id\",\"n\",\"g\",\"s\"\r\n2000,2000,20,\"k2000\"\r\n"
            "1999,1999,19,\"k1999\"\r\n1998,1998,19,\"k1998\"\r\n");
  // 1991 to 2000 on Up is 10 records, so exactly 10 end with g = 99.
  TRun updated = Rizoda({"update", dir.path(), "K", "--index", "Up", "--range", "1991..", "g=99"});
  ASSERT_EQ(updated.Code, kExitOk) << updated.Err;
  EXPECT_EQ(Rizoda({"count", dir.path(), "K", "--filter", "g = 99"}).Out, "10\n");
  // On Down, "..1991" covers 2000 down to 1991, the same 10 records, which leaves 2000 - 10 =
  // 1990.
  TRun deleted = Rizoda({"delete", dir.path(), "K", "--index", "Down", "--range", "..1991"});
  ASSERT_EQ(deleted.Code, kExitOk) << deleted.Err;
  EXPECT_NE(deleted.Err.find("10 records deleted"), std::string::npos) << deleted.Err;
  EXPECT_EQ(Rizoda({"count", dir.path(), "K"}).Out, "1990\n");
  // A range bound is read as the type of the index field it meets. Text for the integer field n is
  // therefore a usage error naming --range and the field.
  TRun bad = Rizoda({"count", dir.path(), "K", "--index", "Up", "--range", "abc.."});
  EXPECT_EQ(bad.Code, kExitUsage);
  EXPECT_NE(bad.Err.find("--range: field n: 'abc' is not an integer"), std::string::npos)
      << bad.Err;
}

// ---- Dates in every command ------------------------------------------------------------------

TEST(Dates, IsoAndTheDisplayFormAreReadEverywhere) {
  // Insert accepts dates with "-" and "T" and with "/" and a space. Dump always writes "-" and
  // "T", with three fraction digits when a fraction is set and none when it is zero.
  kvltest::TempDir dir;
  ASSERT_EQ(Rizoda({"create", dir.path(), "D", "id:autoinc", "d:date", "dt:datetime", "--index",
                    "=id,primary", "--index", "ByD=d"})
                .Code,
            kExitOk);
  ASSERT_EQ(Rizoda({"insert", dir.path(), "D", "d=2024-01-02", "dt=2024-01-02T10:20:30.123"}).Code,
            kExitOk);
  ASSERT_EQ(Rizoda({"insert", dir.path(), "D", "d=2024/01/03", "dt=2024/01/03 10:20:30"}).Code,
            kExitOk);
  // Import reads the same forms: "00:00:01.5" comes back as ".500", and a datetime given as a bare
  // date becomes midnight.
  kvltest::WriteFileBytes(dir.File("in.csv"),
                          "\"d\",\"dt\"\r\n\"2024/01/04\",\"2024-01-04 00:00:01.5\"\r\n"
                          "\"2024-01-05\",\"2024-01-05\"\r\n");
  ASSERT_EQ(Rizoda({"import", dir.path(), "D", dir.File("in.csv")}).Code, kExitOk);
  EXPECT_EQ(Rizoda({"dump", dir.path(), "D"}).Out,
            "\"id\",\"d\",\"dt\"\r\n1,\"2024-01-02\",\"2024-01-02T10:20:30.123\"\r\n"
            "2,\"2024-01-03\",\"2024-01-03T10:20:30\"\r\n"
            "3,\"2024-01-04\",\"2024-01-04T00:00:01.500\"\r\n"
            "4,\"2024-01-05\",\"2024-01-05T00:00:00\"\r\n");
  // A range may mix the two forms in its bounds. Either way it covers 2024-01-03 and 2024-01-04,
  // which is 2 records.
  for (const char* range : {"2024-01-03..2024/01/04", "2024/01/03..2024-01-04"})
    EXPECT_EQ(Rizoda({"count", dir.path(), "D", "--index", "ByD", "--range", range}).Out, "2\n");
  // Any other date form is refused with exit status 1, and the message shows both accepted forms.
  TRun bad = Rizoda({"insert", dir.path(), "D", "d=02.01.2024"});
  EXPECT_EQ(bad.Code, kExitError);
  EXPECT_NE(bad.Err.find("field d: '02.01.2024' is not a date (2024-01-31 or 2024/01/31)"),
            std::string::npos)
      << bad.Err;
}

// ---- Failures are reported -------------------------------------------------------------------

// A stream buffer that fails every write after `room` bytes.
class TFullBuffer : public std::streambuf {
 public:
  // FRoom is the number of bytes still accepted; every write past it fails.
  explicit TFullBuffer(std::size_t room) : FRoom(room) {}

 protected:
  // An eof argument writes nothing and must not count as a failure, so not_eof is returned. A real
  // character fails with eof once FRoom reaches 0.
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    if (FRoom == 0) return traits_type::eof();
    --FRoom;
    return c;
  }
  // Bulk writes take only as many bytes as FRoom allows. Returning fewer than n makes the ostream
  // set badbit, which the tool must notice and report.
  std::streamsize xsputn(const char*, std::streamsize n) override {
    const auto taken = std::min<std::streamsize>(n, static_cast<std::streamsize>(FRoom));
    FRoom -= static_cast<std::size_t>(taken);
    return taken;
  }

 private:
  std::size_t FRoom;
};

// Each command's output is longer than 3 bytes: count prints "3000\n", which is 5. So every run
// in-process meets a failed write and must end with kExitError and the message.
TEST(Failures, AFullOutputIsAnError) {
  kvltest::TempDir dir;
  ASSERT_EQ(Rizoda({"create", dir.path(), "T", "n:integer"}).Code, kExitOk);
  std::string csv = "\"n\"\r\n";
  for (int i = 0; i < 3000; ++i) csv += std::to_string(i) + "\r\n";
  kvltest::WriteFileBytes(dir.File("in.csv"), csv);
  ASSERT_EQ(Rizoda({"import", dir.path(), "T", dir.File("in.csv")}).Code, kExitOk);
  // The table has no index, so these commands read records only in stored order.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"dump", dir.path(), "T"},
                                               {"count", dir.path(), "T"},
                                               {"info", dir.path(), "T"},
                                               {"dump", dir.path(), "T", "--format", "jsonl"}}) {
    SCOPED_TRACE(args[0]);
    TFullBuffer full(3);
    std::ostream out(&full);
    std::istringstream in;
    std::ostringstream err;
    // The input stream is empty; none of these commands reads standard input.
    EXPECT_EQ(RunRizoda(args, in, out, err), kExitError);
    EXPECT_NE(err.str().find("cannot write to the standard output"), std::string::npos)
        << err.str();
  }
  // The program itself, with its standard output on a full device.
  kvltest::ChildProcess child([&] {
    // The child puts /dev/full on descriptor 1, where every write fails for lack of space, and
    // /dev/null on descriptor 2. It returns 99 when either device cannot be opened.
    const int full = ::open("/dev/full", O_WRONLY);
    const int null = ::open("/dev/null", O_WRONLY);
    if (full < 0 || null < 0) return 99;
    ::dup2(full, 1);
    ::dup2(null, 2);
    // Clearing cout's state first means only the failure of this run can set its error bits.
    std::cout.clear();
    const int code = RunRizoda({"dump", dir.path(), "T"}, std::cout, std::cerr);
    return code;
  });
  EXPECT_EQ(child.Wait(), kExitError);
}

// ---- Refusals
// ------------------------------------------------------------------------------------

TEST(Refusals, EachNamesItsCauseWithItsExitStatus) {
  kvltest::TempDir dir;
  const std::string d = dir.path();
  const std::string code_name = "\xe3\x82\xb3\xe3\x83\xbc\xe3\x83\x89";  // コード
  // T has one record, s = "a", for the refusals to leave unchanged. B has no autoinc field, for
  // the --keep-autoinc usage refusal.
  ASSERT_EQ(Rizoda({"create", d, "T", "id:autoinc", "s:string:5", "vb:varbytes:4", "bc:bcd:2",
                    "by:bytes:2", code_name + ":integer", "--index", "=id,primary"})
                .Code,
            kExitOk);
  ASSERT_EQ(Rizoda({"create", d, "B", "n:integer", "m:memo"}).Code, kExitOk);
  ASSERT_EQ(Rizoda({"insert", d, "T", "s=a"}).Code, kExitOk);
  // a_file is an ordinary file given where a directory is expected.
  kvltest::WriteFileBytes(dir.File("a_file"), "x");
  kvltest::WriteFileBytes(dir.File("dup.csv"), "\"s\",\"s\"\r\n\"a\",\"b\"\r\n");
  kvltest::WriteFileBytes(dir.File("unknown.csv"), "\"s\",\"nope\"\r\n\"a\",\"b\"\r\n");
  kvltest::WriteFileBytes(dir.File("bom.csv"), "\xEF\xBB\xBF\"s\"\r\n\"a\"\r\n");
  kvltest::WriteFileBytes(dir.File("utf8.csv"), "\"s\"\r\n\"\xe3\x81\x82\xe3\x81\x84\"\r\n");
  kvltest::WriteFileBytes(dir.File("emoji.csv"), "\"s\"\r\n\"ok\"\r\n\"\xf0\x9f\x98\x80\"\r\n");
  kvltest::WriteFileBytes(dir.File("notcp932.csv"), "\"s\"\r\n\"ok\"\r\n\"\x85\x40\"\r\n");
  // The length 12 is passed so the string keeps its embedded NUL; built from the bare literal, it
  // would end at that byte.
  kvltest::WriteFileBytes(dir.File("nul.csv"), std::string("\"s\"\r\n\"a\0b\"\r\n", 12));
  kvltest::WriteFileBytes(dir.File("jp.csv"),
                          "\"" + platform::Utf8ToCp932(code_name) + "\"\r\nabc\r\n");
  // long.csv has a 7-byte value for the 5-byte field s and no column for id, so it serves both the
  // length refusal and the --keep-autoinc cases.
  kvltest::WriteFileBytes(dir.File("long.csv"), "\"s\"\r\n\"abcdefg\"\r\n");
  kvltest::WriteFileBytes(dir.File("bad.jsonl"), "{\"s\":\"a\"}\n{\"s\":[1]}\n");
  struct TCase {
    std::vector<std::string> Args;
    int Code;
    std::string Message;
  };
  // Each case gives the expected exit status and a fragment of the message. Messages are matched
  // with find, so only that fragment must appear in standard error.
  const std::vector<TCase> cases = {
      // Definitions create refuses.
      {{"create", d, "N", "x:bcd:33"}, kExitUsage, "bcd has 0 to 32 decimal places, not 33"},
      {{"create", d, "N", "x:bcd:64"}, kExitUsage, "bcd has 0 to 32 decimal places"},
      {{"create", d, "N", "x:varbytes:2"}, kExitUsage, "counts its 2-byte length"},
      {{"create", d, "N", "x:varbytes:1"}, kExitUsage, "so it is at least 3"},
      {{"create", d, "N", "x:integer", "--index", "=,primary"}, kExitUsage, "names no fields"},
      {{"create", d, "N", "x:integer", "--index", "p1=x,primary"},
       kExitUsage,
       "the primary index has no name (--index =x,primary)"},
      {{"create", d, "N", "\xe5\x90\x8d:nokind"},
       kExitUsage,
       "unknown field kind 'nokind' for field \xe5\x90\x8d"},
      {{"create", d, "N", "a=b:integer"}, kExitUsage, "field name 'a=b' holds \"=\""},
      {{"create", d, "N", std::string(31, 'f') + ":integer"},
       kExitUsage,
       "is 31 bytes long; a field name has at most 30"},
      {{"create", d, "N", "x:integer", "x:string:3"}, kExitUsage, "field x is given twice"},
      {{"create", d, "", "x:integer"}, kExitUsage, "the table name is empty"},
      {{"create", d, "../escape", "x:integer"}, kExitUsage, "holds a path separator"},
      {{"create", d, ".hidden", "x:integer"}, kExitUsage, "begins with \".\""},
      {{"create", d, "T", "x:integer"}, kExitError, "table 'T' already exists"},
      // Where the table is not.
      {{"count", d + "/nowhere", "T"}, kExitError, "directory '" + d + "/nowhere' does not exist"},
      {{"count", dir.File("a_file"), "T"},
       kExitError,
       "'" + dir.File("a_file") + "' is not a directory"},
      // Values that would change on the way in.
      {{"insert", d, "T", "s=abcdef"},
       kExitError,
       "field s: 'abcdef' is 6 bytes long; the field holds 5 (--truncate cuts it)"},
      {{"insert", d, "T", "s=\xf0\x9f\x98\x80"},
       kExitUsage,
       "'\xf0\x9f\x98\x80' at byte 1 has no CP932 form"},
      {{"insert", d, "T", "s=caf\xc3\xa9"}, kExitUsage, "'\xc3\xa9' at byte 4 has no CP932 form"},
      {{"insert", d, "T", "vb=001122"}, kExitError, "'001122' is 3 bytes; the field holds 2"},
      {{"insert", d, "T", "by=00"}, kExitError, "the field holds exactly 2 (4 hexadecimal digits)"},
      {{"insert", d, "T", "bc=1.234"}, kExitError, "has more than 2 decimal places"},
      {{"insert", d, "T", "id=5", "id=6"}, kExitUsage, "field id is given twice"},
      {{"update", d, "T", "id=5"}, kExitUsage, "field id is an auto-increment field"},
      {{"update", d, "T", "s=toolong"}, kExitError, "field s: 'toolong' is 7 bytes long"},
      {{"update", d, "T", code_name + "=x"},
       kExitError,
       "field " + code_name + ": 'x' is not an integer"},
      // Import files.
      {{"import", d, "T", dir.File("dup.csv")},
       kExitError,
       dir.File("dup.csv") + ": line 1: field 's' is named twice"},
      {{"import", d, "T", dir.File("unknown.csv")},
       kExitError,
       dir.File("unknown.csv") + ": line 1: no field 'nope' in table T"},
      {{"import", d, "T", dir.File("bom.csv")},
       kExitError,
       "begins with a UTF-8 byte-order mark: give --encoding utf-8"},
      {{"import", d, "T", dir.File("utf8.csv")},
       kExitError,
       "reads as UTF-8: give --encoding utf-8"},
      {{"import", d, "T", dir.File("emoji.csv"), "--encoding", "utf-8"},
       kExitError,
       "line 3: '\xf0\x9f\x98\x80' has no CP932 form"},
      {{"import", d, "T", dir.File("notcp932.csv")},
       kExitError,
       "line 3: byte 13 is not CP932 text"},
      {{"import", d, "T", dir.File("nul.csv")},
       kExitError,
       "line 2, field s: the text holds a NUL character"},
      {{"import", d, "T", dir.File("jp.csv")},
       kExitError,
       "line 2, field " + code_name + ": 'abc' is not an integer"},
      {{"import", d, "T", dir.File("long.csv")},
       kExitError,
       "line 2, field s: 'abcdefg' is 7 bytes long"},
      {{"import", d, "T", dir.File("bad.jsonl")},
       kExitError,
       "line 2: column 6: nested objects and arrays are not field values"},
      {{"import", d, "T", d}, kExitError, "is a directory, not a file"},
      {{"import", d, "T", dir.File("missing.csv")}, kExitError, "missing.csv: no such file"},
      {{"import", d, "B", dir.File("long.csv"), "--keep-autoinc"},
       kExitUsage,
       "--keep-autoinc: the table has no auto-increment field"},
      {{"import", d, "T", dir.File("long.csv"), "--keep-autoinc"},
       kExitError,
       "no column for the auto-increment field id"},
      {{"import", d, "T", dir.File("long.csv"), "--encoding", "latin1"},
       kExitUsage,
       "--encoding is cp932 or utf-8"},
      // The command line.
      {{"dump", d, "T", "--format", "xml"}, kExitUsage, "--format is csv or jsonl, not xml"},
      {{"dump", d, "T", "--bogus"}, kExitUsage, "unknown option '--bogus'"},
      {{"count", d, "T", "--range", "5"}, kExitUsage, "--range is LOW..HIGH"},
      {{"count", d, "T", "--range", "1;2..", "--index", ""},
       kExitUsage,
       "--range has more values than the index has fields (1)"},
  };
  // Every refusal is checked for its exact exit status and for its message fragment on standard
  // error.
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Args));
    TRun r = Rizoda(c.Args);
    EXPECT_EQ(r.Code, c.Code) << r.Err;
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
  }
  // Nothing of the refused imports, inserts and updates was written (the
  // first line of bad.jsonl, before its bad line, stays).
  EXPECT_EQ(Rizoda({"dump", d, "T"}).Out, "\"id\",\"s\",\"vb\",\"bc\",\"by\",\"" +
                                              platform::Utf8ToCp932(code_name) +
                                              "\"\r\n1,\"a\",,,,\r\n2,\"a\",,,,\r\n");
  // ReadFileBytes throws for a file that cannot be read. Throwing here shows the refused
  // "../escape" create left no data file outside the directory.
  EXPECT_THROW(kvltest::ReadFileBytes(d + "/../escape.DAT"), std::exception);
}

// --truncate turns a refusal for length into a cut, and each cut is reported on standard error.
TEST(Refusals, TruncateCutsAndSaysWhat) {
  kvltest::TempDir dir;
  ASSERT_EQ(Rizoda({"create", dir.path(), "T", "s:string:4", "vb:varbytes:4"}).Code, kExitOk);
  // Six CP932 bytes go into a 4-byte field. The cut keeps 4 bytes, which the dump below shows as
  // the first two characters whole.
  TRun inserted = Rizoda({"insert", dir.path(), "T", "s=\xe5\x9b\xb3\xe6\x9b\xb8\xe7\x82\xb9",
                          "--truncate"});  // 図書点: 6 bytes in CP932
  ASSERT_EQ(inserted.Code, kExitOk) << inserted.Err;
  EXPECT_NE(inserted.Err.find("field s: the value was cut to 4 bytes"), std::string::npos);
  // Both values of the one record are too long. "abcde" is cut to 4 bytes, and "001122" (3 bytes)
  // is cut to the 2 a varbytes:4 field holds, "0011". That makes 2 cuts.
  kvltest::WriteFileBytes(dir.File("in.csv"), "\"s\",\"vb\"\r\n\"abcde\",\"001122\"\r\n");
  // --truncate stands before the positionals here, which works because options may stand anywhere.
  TRun imported = Rizoda({"import", "--truncate", dir.path(), "T", dir.File("in.csv")});
  ASSERT_EQ(imported.Code, kExitOk) << imported.Err;
  EXPECT_NE(imported.Err.find("1 records imported; 2 values cut by --truncate"), std::string::npos)
      << imported.Err;
  // The inserted record gave no vb, so its vb dumps as null: nothing after the comma.
  EXPECT_EQ(Rizoda({"dump", dir.path(), "T"}).Out,
            "\"s\",\"vb\"\r\n\"" + platform::Utf8ToCp932("図書") + "\",\r\n\"abcd\",\"0011\"\r\n");
}

TEST(Import, EncodingsStandardInputAndOptionsAnywhere) {
  kvltest::TempDir dir;
  ASSERT_EQ(Rizoda({"create", dir.path(), "T", "s:string:10"}).Code, kExitOk);
  kvltest::WriteFileBytes(dir.File("bom.csv"), "\xEF\xBB\xBF\"s\"\r\n\"\xe3\x81\x82\"\r\n");
  kvltest::WriteFileBytes(dir.File("plain.csv"), "\"s\"\r\n\"\xe3\x81\x84\"\r\n");
  // é in UTF-8 is also two half-width katakana in CP932.
  kvltest::WriteFileBytes(dir.File("both.csv"), "\"s\"\r\n\"\xc3\xa9\"\r\n");
  // both.csv reads as valid UTF-8 and as CP932. Without --encoding the tool does not choose
  // between the two readings and refuses.
  EXPECT_EQ(Rizoda({"import", dir.path(), "T", dir.File("both.csv")}).Code, kExitError);
  // With --encoding utf-8 the byte-order mark is accepted. The dump below shows it is not kept as
  // part of the value.
  EXPECT_EQ(Rizoda({"import", "--encoding", "utf-8", dir.path(), "T", dir.File("bom.csv")}).Code,
            kExitOk);
  EXPECT_EQ(Rizoda({"import", dir.path(), "--encoding=utf-8", "T", dir.File("plain.csv")}).Code,
            kExitOk);
  // A CP932 file that happens to read as UTF-8 is taken when asked for.
  EXPECT_EQ(Rizoda({"import", dir.path(), "T", dir.File("both.csv"), "--encoding", "cp932"}).Code,
            kExitOk);
  // "-" as the file name reads the text passed as Rizoda's second argument as standard input. An
  // --exclusive import accepts it too.
  TRun piped = Rizoda({"import", "--exclusive", dir.path(), "T", "-"}, "\"s\"\r\n\"z\"\r\n");
  EXPECT_EQ(piped.Code, kExitOk) << piped.Err;
  TRun json = Rizoda({"import", dir.path(), "T", "--format", "jsonl", "--", "-"},
                     "{\"s\":\"\\u3046\"}\n\n{\"_slot\":9,\"s\":null}\n");
  EXPECT_EQ(json.Code, kExitOk) << json.Err;
  // The JSON Lines dump writes text as UTF-8. The both.csv record therefore shows its CP932
  // reading converted, not the original UTF-8 bytes.
  EXPECT_EQ(Rizoda({"dump", dir.path(), "T", "--format", "jsonl"}).Out,
            "{\"_slot\":1,\"_rowid\":1,\"s\":\"\xe3\x81\x82\"}\n"
            "{\"_slot\":2,\"_rowid\":2,\"s\":\"\xe3\x81\x84\"}\n"
            "{\"_slot\":3,\"_rowid\":3,\"s\":\"" +
                platform::Cp932ToUtf8("\xc3\xa9") +
                "\"}\n"
                "{\"_slot\":4,\"_rowid\":4,\"s\":\"z\"}\n"
                "{\"_slot\":5,\"_rowid\":5,\"s\":\"\xe3\x81\x86\"}\n"
                "{\"_slot\":6,\"_rowid\":6,\"s\":null}\n");
}

// An exclusive import loads the records first and builds the indexes from
// them: the table it leaves dumps, in every index, as a shared import's, and
// a line with a key the table already holds stops it with the records before
// that line kept and indexed.
TEST(Import, ExclusiveLoadGivesTheTableASharedImportGives) {
  kvltest::TempDir dir;
  std::string csv = "\"id\",\"title\",\"n\"\r\n";
  for (int i = 1; i <= 3000; ++i) {
    const int id = i == 2500 ? 7 : i * 7 % 3001;  // 7 is line 2's
    // title repeats every 97 records and n every 11. Both secondary indexes therefore hold many
    // equal keys, whose order the comparison below checks too.
    csv += std::to_string(id) + ",\"" + platform::Utf8ToCp932("題名") + std::to_string(i % 97) +
           "\"," + std::to_string(i % 11) + "\r\n";
  }
  kvltest::WriteFileBytes(dir.File("in.csv"), csv);
  // Both tables are made alike, so only the import mode differs between them.
  for (const char* table : {"Shared", "Bulk"}) {
    ASSERT_EQ(Rizoda({"create", dir.path(), table, "id:integer", "title:string:40", "n:integer",
                      "--index", "=id,primary", "--index", "ByTitle=title", "--index", "ByN=n"})
                  .Code,
              kExitOk);
  }
  TRun shared = Rizoda({"import", dir.path(), "Shared", dir.File("in.csv")});
  TRun bulk = Rizoda({"import", "--exclusive", dir.path(), "Bulk", dir.File("in.csv")});
  for (const TRun* run : {&shared, &bulk}) {
    EXPECT_EQ(run->Code, kExitError) << run->Err;
    EXPECT_NE(run->Err.find("line 2501"), std::string::npos) << run->Err;
    EXPECT_NE(run->Err.find("2499 records before it are imported"), std::string::npos) << run->Err;
  }
  // Each secondary index dumps the same records in the same order. The indexes built after an
  // exclusive load must therefore order equal keys as the shared import's record-by-record inserts
  // do.
  for (const char* index : {"ByTitle", "ByN"}) {
    const TRun a = Rizoda({"dump", dir.path(), "Shared", "--index", index});
    const TRun b = Rizoda({"dump", dir.path(), "Bulk", "--index", index});
    EXPECT_EQ(a.Out, b.Out) << index;
  }
  EXPECT_EQ(Rizoda({"dump", dir.path(), "Shared"}).Out, Rizoda({"dump", dir.path(), "Bulk"}).Out);
  // verify counts 2499 records and finds the bulk-built indexes sound.
  EXPECT_EQ(Rizoda({"verify", dir.path(), "Bulk"}).Out, "Bulk: sound (2499 records)\n");
}

TEST(Messages, JapaneseNamesAndMissingFiles) {
  kvltest::TempDir dir;
  const std::string name = "\xe8\x94\xb5\xe6\x9b\xb8";  // 蔵書
  TRun created = Rizoda({"create", dir.path(), name, "n:integer", "m:memo"});
  ASSERT_EQ(created.Code, kExitOk) << created.Err;
  TRun info = Rizoda({"info", dir.path(), name});
  // info writes JSON, with the table name given in UTF-8 as typed.
  EXPECT_NE(info.Out.find("\"table\":\"" + name + "\""), std::string::npos) << info.Out;
  // The BLOB file's path is built from the name after a trip to CP932 and back, plus ".BLB". The
  // message below must name exactly that path.
  const std::string blob = dir.File(platform::Cp932ToUtf8(platform::Utf8ToCp932(name)) + ".BLB");
  // With the BLOB file gone, count cannot open the table, and its message names the missing file.
  ASSERT_EQ(std::remove(blob.c_str()), 0);
  TRun missing = Rizoda({"count", dir.path(), name});
  EXPECT_EQ(missing.Code, kExitError);
  EXPECT_NE(missing.Err.find("(its BLOB file " + blob + " is missing)"), std::string::npos)
      << missing.Err;
  // drop takes the index backup repair leaves.
  ASSERT_EQ(Rizoda({"create", dir.path(), "R", "n:integer", "--index", "=n,primary"}).Code,
            kExitOk);
  // A repair of the sound table R leaves the index backup R.IBK, which ReadFileBytes can then
  // read.
  ASSERT_EQ(Rizoda({"repair", dir.path(), "R"}).Code, kExitOk);
  ASSERT_NO_THROW(kvltest::ReadFileBytes(dir.File("R.IBK")));
  ASSERT_EQ(Rizoda({"drop", dir.path(), "R"}).Code, kExitOk);
  // After drop, reading R.IBK throws, so drop removed the backup with the table's other files.
  EXPECT_THROW(kvltest::ReadFileBytes(dir.File("R.IBK")), std::exception);
}

TEST(Help, EveryCommandListsItsOptionsWithAnExample) {
  // Each command is listed with the options its help must mention. An empty list requires only the
  // common parts of the help.
  const std::vector<std::pair<const char*, std::vector<const char*>>> commands = {
      {"create", {"--index"}},
      {"info", {}},
      {"insert", {"--truncate"}},
      {"import", {"--format", "--encoding", "--keep-autoinc", "--truncate", "--exclusive"}},
      {"dump", {"--format", "--index", "--range", "--filter", "--nocase", "--nopartial"}},
      {"count", {"--index", "--range", "--filter"}},
      {"delete", {"--index", "--range", "--filter"}},
      {"update", {"--index", "--range", "--filter", "--truncate"}},
      {"empty", {}},
      {"drop", {}},
      {"verify", {"--password"}},
      {"repair", {"--password"}},
  };
  for (const auto& [command, options] : commands) {
    SCOPED_TRACE(command);
    // Every help text must hold an example and the exit-status line. "help <command>" must print
    // exactly what "<command> --help" prints.
    TRun help = Rizoda({command, "--help"});
    EXPECT_EQ(help.Code, kExitOk);
    EXPECT_NE(help.Out.find("Example"), std::string::npos);
    EXPECT_NE(help.Out.find("Exit status: 0 done, 1"), std::string::npos);
    for (const char* option : options)
      EXPECT_NE(help.Out.find(option), std::string::npos) << option;
    EXPECT_EQ(Rizoda({"help", command}).Out, help.Out);
  }
  // dump's help must mention hexadecimal, the form in which the round trip shows bytes values such
  // as "00ff".
  EXPECT_NE(Rizoda({"dump", "--help"}).Out.find("hexadecimal"), std::string::npos);
}

}  // namespace

namespace {

TEST(Messages, ATableAnotherProgramHoldsAloneSaysSo) {
  kvltest::TempDir dir;
  ASSERT_EQ(Rizoda({"create", dir.path(), "T", "n:integer"}).Code, kExitOk);
  kvltest::Signal holding, release;
  kvltest::ChildProcess other([&] {
    // The table stays open for this program alone until the parent says so.
    auto session = std::make_unique<rizoda::TRIZODASession>();
    session->SetSessionName("other");
    rizoda::TRIZODATable table;
    table.SetSessionName("other");
    table.SetDatabaseName(dir.path());
    table.SetTableName("T");
    // The child opens T for itself alone and keeps it open until the parent sends release, so the
    // count below runs while the table is held.
    table.SetExclusive(true);
    table.Open();
    holding.Send();
    release.Wait();
    return 0;
  });
  ASSERT_EQ(holding.Wait(), '!');
  // release is sent only after the count has returned, so the table stays held for the whole run.
  // The count must fail, with a message saying another program may have the table to itself.
  TRun r = Rizoda({"count", dir.path(), "T"});
  release.Send();
  EXPECT_EQ(other.Wait(), 0);
  EXPECT_EQ(r.Code, kExitError);
  EXPECT_NE(r.Err.find("another program may have it open for itself alone"), std::string::npos)
      << r.Err;
}

}  // namespace
