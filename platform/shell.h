// The shell's "open" action: starting a program, or handing a document, a
// folder or an address to the desktop's opener.
//
// An executable regular file is started directly (posix_spawn) with the
// parameters split the way a Windows command line is split. Anything else that
// exists, and any "scheme://" address, is passed to `xdg-open`, which finds
// the program registered for it; parameters are then ignored, as the Windows
// shell ignores them for documents.
//
// The started program runs detached: in a session of its own, with default
// signal handling, the caller's environment, standard input and output, and no
// other inherited file descriptors (so it never holds on to the caller's
// files or their locks); it outlives the caller. The caller reaps it in the
// background. Thread-safe. Texts are CP932.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Results of ShellExecute, with the values the Windows shell uses. Every
// value above 32 means success.
inline constexpr int kShellFileNotFound = 2;
inline constexpr int kShellAccessDenied = 5;
inline constexpr int kShellNoAssociation = 31;
inline constexpr int kShellStarted = 42;

// Opens `file` as described above. A `file` without "/" that does not exist
// in the current directory is looked up on $PATH. `directory`, when not empty,
// becomes the started program's current directory. Returns kShellStarted, or
// kShellFileNotFound (no such file or directory), kShellAccessDenied (not
// permitted to run it), kShellNoAssociation (no opener, or the file cannot be
// run). Never throws.
int ShellExecute(const std::string& file, const std::string& parameters,
                 const std::string& directory = std::string());

// Splits a command-line parameter text into arguments by the Windows rules:
// blanks (space, tab) separate arguments outside double quotes; a double quote
// starts or ends a quoted part, so `""` alone is an empty argument and
// `"a b"c` is `a bc`; inside quotes `""` is one literal quote; 2n backslashes
// before a quote become n backslashes, 2n+1 become n and a literal quote;
// other backslashes are literal. Both bytes of a CP932 double-byte character
// are ordinary text even when the second is a backslash.
std::vector<std::string> SplitCommandLine(std::string_view parameters);

}  // namespace platform
