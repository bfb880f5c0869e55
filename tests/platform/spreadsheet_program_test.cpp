// Finding the installed spreadsheet program on $PATH, and starting it on a
// file whose name needs quoting. Stand-in programs are small shell scripts.
#include "platform/spreadsheet_program.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/cp932.h"
#include "platform/shell.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

using kvltest::ScopedEnv;
using kvltest::TempDir;

// Makes the script executable; if chmod fails, the ASSERT ends only this helper, and the calling
// test goes on.
void WriteScript(const std::string& path, const std::string& body) {
  kvltest::WriteFileBytes(path, "#!/bin/sh\n" + body);
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

TEST(QuoteCommandLineArgument, SplitsBackUnchanged) {
  const std::string so = Sjis("ソ");  // trail byte 0x5C
  const std::string args[] = {"",
                              "plain",
                              "with space",
                              "quote\"inside",
                              "\"",
                              "back\\slash",
                              "trailing\\",
                              "trailing\\\\",
                              "before\\\"quote",
                              "\\\\\"",
                              "/tmp/kvlchk-xlsx-1/" + Sjis("蔵書 一覧.xlsx"),
                              so,
                              so + "\"",
                              "a" + so + "\\"};
  for (const std::string& arg : args) {
    // Quoting then splitting must give back exactly one argument equal to the input. This covers
    // empty text, lone quotes, backslash runs before a quote or at the end, and CP932 text with a
    // 0x5C trail byte.
    EXPECT_EQ(SplitCommandLine(QuoteCommandLineArgument(arg)), std::vector<std::string>{arg})
        << arg;
  }
}

TEST(FindSpreadsheetProgram, NoneOnAnEmptyPath) {
  TempDir bin;
  ScopedEnv path("PATH", bin.path());
  // A PATH holding only an empty directory finds no spreadsheet program.
  EXPECT_FALSE(FindSpreadsheetProgram());
}

TEST(FindSpreadsheetProgram, LibreOfficeIsStartedWithTheFile) {
  TempDir bin;
  TempDir other;
  const std::string log = bin.File("args");
  // Only executable files count: the first soffice is not one.
  kvltest::WriteFileBytes(other.File("soffice"), "not a program");
  WriteScript(bin.File("soffice"), "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" + log +
                                       ".tmp'\n" + "/bin/mv '" + log + ".tmp' '" + log + "'\n");
  // The non-executable soffice comes first on PATH, so the search must skip it and take the script
  // in bin.
  ScopedEnv path("PATH", other.path() + ":" + bin.path());

  const std::optional<TSpreadsheetProgram> program = FindSpreadsheetProgram();
  ASSERT_TRUE(program);
  EXPECT_EQ(program->Name, "soffice");
  // The name holds a space and quotes; the script logs it as one argument in UTF-8, so Open must
  // quote and convert it.
  const std::string file = Sjis("/tmp/蔵書 \"一覧\".xlsx");
  ASSERT_TRUE(program->Open(file));
  // Open only starts the program, so the test polls for the log before reading it.
  ASSERT_TRUE(kvltest::WaitUntil([&] { return ::access(log.c_str(), F_OK) == 0; }));
  EXPECT_EQ(kvltest::ReadFileBytes(log), "[" + Cp932ToUtf8(file) + "]\n");
}

TEST(FindSpreadsheetProgram, TheDesktopOpenerOnlyWithAHandlerForXlsx) {
  TempDir bin;
  WriteScript(bin.File("xdg-open"), "exit 0\n");
  const std::string answer = bin.File("answer");
  // xdg-mime prints whatever the file "answer" holds, after checking how it
  // was asked.
  WriteScript(bin.File("xdg-mime"), "[ \"$1 $2 $3\" = \"query default " +
                                        std::string(kXlsxMimeType) + "\" ] || exit 1\n/bin/cat '" +
                                        answer + "' 2>/dev/null\n");
  ScopedEnv path("PATH", bin.path());  // no LibreOffice of the machine

  // With xdg-mime naming a handler for the xlsx type, xdg-open is chosen.
  kvltest::WriteFileBytes(answer, "libreoffice-calc.desktop\n");
  const std::optional<TSpreadsheetProgram> program = FindSpreadsheetProgram();
  ASSERT_TRUE(program);
  EXPECT_EQ(program->Name, "xdg-open");

  kvltest::WriteFileBytes(answer, "\n");
  // A blank answer counts as no handler, so no program is found.
  EXPECT_FALSE(FindSpreadsheetProgram());
  ::unlink(bin.File("xdg-mime").c_str());
  kvltest::WriteFileBytes(answer, "libreoffice-calc.desktop\n");
  EXPECT_FALSE(FindSpreadsheetProgram());
}

}  // namespace
}  // namespace platform
