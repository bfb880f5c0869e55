/*
 * Searches $PATH for a spreadsheet program and wraps the one found in a launcher function.
 * FindSpreadsheetProgram tries the LibreOffice names through FindOnPath. Failing those, it
 * requires xdg-open and a default .xlsx handler reported by xdg-mime. Only that last check starts
 * a child process, through RunForOutput, which reads its output under a deadline. The LibreOffice
 * path found is UTF-8 and is converted to CP932 before it reaches ShellExecute, with the file
 * argument quoted by QuoteCommandLineArgument.
 */
#include "platform/spreadsheet_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "platform/cp932.h"
#include "platform/shell.h"

// posix_spawn takes the environment explicitly; passing environ gives the child this process's
// own.
extern char** environ;

namespace platform {
namespace {

// How long xdg-mime may take before the search gives up on it.
constexpr int kQueryTimeoutMs = 5000;

// The executable regular file `name` in the first directory of $PATH that
// has one (UTF-8), or empty.
std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::string();
  std::string_view dirs = path;
  while (!dirs.empty()) {
    const std::size_t colon = dirs.find(':');
    // An empty entry, between two colons or before a leading colon, means the current directory.
    std::string dir(dirs.substr(0, colon));
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    struct stat st;
    // Any execute bit counts; only the mode bits are checked, not whether this user may run the
    // file.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0) {
      return candidate;
    }
  }
  return std::string();
}

// Closes a descriptor when it goes away.
class TFd {
 public:
  explicit TFd(int fd = -1) : FFd(fd) {}
  ~TFd() {
    if (FFd >= 0) ::close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }

 private:
  int FFd;
};

// Runs `argv` (UTF-8, argv[0] a path) with standard input and error on
// /dev/null and returns what it writes to standard output; nothing when it
// cannot be started, fails or takes longer than `timeout_ms`.
std::optional<std::string> RunForOutput(const std::vector<std::string>& argv, int timeout_ms) {
  int fds[2];
  // O_CLOEXEC keeps the pipe out of other children spawned meanwhile. The dup2 in the file actions
  // puts the write end on descriptor 1, which does not inherit the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  TFd read_end(fds[0]);
  std::optional<TFd> write_end(std::in_place, fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<char*> raw;
  for (const std::string& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);
  pid_t pid = 0;
  const int err = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Closing the parent's copy is what lets read return 0 once the child exits; left open, the loop
  // would wait until the deadline.
  write_end.reset();  // the child holds the only write end now
  if (err != 0) return std::nullopt;

  std::string output;
  bool complete = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The deadline covers the whole read rather than each poll, so a child that writes slowly is
    // still cut off after timeout_ms.
    if (left.count() <= 0) break;
    pollfd p{read_end.Get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[512];
    const ssize_t n = ::read(read_end.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Only end of file marks the output complete; a read error leaves it incomplete.
      complete = n == 0;
      break;
    }
    output.append(buffer, static_cast<std::size_t>(n));
  }
  // A child that ran out of time, or whose output failed, is killed first, so the waitpid below
  // cannot block on it.
  if (!complete) ::kill(pid, SIGKILL);
  int status = 0;
  // The child is reaped in every case, and the wait is retried when a signal interrupts it.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!complete || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

bool HasXlsxHandler(const std::string& xdg_mime) {
  const std::optional<std::string> answer =
      RunForOutput({xdg_mime, "query", "default", std::string(kXlsxMimeType)}, kQueryTimeoutMs);
  if (!answer) return false;
  // A blank or whitespace-only answer counts as no handler.
  return answer->find_first_not_of(" \t\r\n") != std::string::npos;
}

}  // namespace

std::string QuoteCommandLineArgument(std::string_view arg) {
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (std::size_t i = 0; i < arg.size(); ++i) {
    const char c = arg[i];
    // A CP932 trail byte can be 0x5C, the backslash byte, so the pair is copied whole and the
    // count reset. A lead byte with no byte after it is copied as ordinary text.
    if (IsLeadByte(static_cast<unsigned char>(c)) && i + 1 < arg.size()) {
      quoted.append(arg.substr(i, 2));
      ++i;
      backslashes = 0;
    } else if (c == '\\') {
      quoted += c;
      ++backslashes;
    } else if (c == '"') {
      quoted.append(backslashes + 1, '\\');
      quoted += '"';
      backslashes = 0;
    } else {
      quoted += c;
      backslashes = 0;
    }
  }
  quoted.append(backslashes, '\\');
  quoted += '"';
  return quoted;
}

std::optional<TSpreadsheetProgram> FindSpreadsheetProgram() {
  // The first name found wins; later names are not looked at.
  for (const char* name : {"soffice", "localc", "libreoffice"}) {
    const std::string program = FindOnPath(name);
    if (program.empty()) continue;
    const std::string program_cp932 = Utf8ToCp932(program);
    return TSpreadsheetProgram{name, [program_cp932](const std::string& path) {
                                 return ShellExecute(program_cp932,
                                                     QuoteCommandLineArgument(path)) > 32;
                               }};
  }
  const std::string xdg_mime = FindOnPath("xdg-mime");
  // The || chain stops at the first failing check, so xdg-mime is run only when both tools are on
  // $PATH.
  if (FindOnPath("xdg-open").empty() || xdg_mime.empty() || !HasXlsxHandler(xdg_mime)) {
    return std::nullopt;
  }
  // The written file is no program, so the shell hands it to xdg-open.
  return TSpreadsheetProgram{"xdg-open",
                             [](const std::string& path) { return ShellExecute(path, "") > 32; }};
}

}  // namespace platform
