// Finding and starting the spreadsheet program installed on this machine,
// which shows the workbooks the real automation backend writes.
//
// The search is cheap and decides before anything is written, so that a
// missing program is reported when the application is created rather than
// failing unseen later:
//   1. LibreOffice: the first of "soffice", "localc", "libreoffice" that is an
//      executable file in a directory of $PATH. It is started directly with
//      the file to open.
//   2. Otherwise the desktop's opener: "xdg-open" on $PATH, but only when
//      "xdg-mime query default" names a program for the .xlsx type
//      (kXlsxMimeType); xdg-open alone would fail after the fact, unseen.
// Started programs run detached (platform/shell.h). Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/spreadsheet.h"

namespace platform {

inline constexpr std::string_view kXlsxMimeType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// The program found by the search above, or nothing. Runs xdg-mime (and waits
// at most a few seconds for it) only when no LibreOffice program is on $PATH.
std::optional<TSpreadsheetProgram> FindSpreadsheetProgram();

// Encloses `arg` in double quotes so that SplitCommandLine (shell.h) gives it
// back unchanged: quotes are escaped with a backslash and backslashes before
// a quote (or the closing quote) doubled; both bytes of a CP932 double-byte
// character are ordinary text.
std::string QuoteCommandLineArgument(std::string_view arg);

}  // namespace platform
