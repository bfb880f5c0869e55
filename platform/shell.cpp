#include "platform/shell.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/cp932.h"

extern char** environ;

namespace platform {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Reads one argument starting at `i` (not at a blank); leaves `i` after it.
std::string NextArgument(std::string_view s, std::size_t& i) {
  std::string arg;
  bool quoted = false;
  while (i < s.size()) {
    const char c = s[i];
    if (IsLeadByte(static_cast<unsigned char>(c)) && i + 1 < s.size()) {
      arg.append(s.substr(i, 2));
      i += 2;
    } else if (IsBlank(c) && !quoted) {
      break;
    } else if (c == '\\') {
      std::size_t run = 0;
      while (i < s.size() && s[i] == '\\') ++run, ++i;
      if (i < s.size() && s[i] == '"') {
        arg.append(run / 2, '\\');
        if (run % 2 == 1)
          arg += '"', ++i;  // escaped quote; an even run leaves it to the quote rule
      } else {
        arg.append(run, '\\');
      }
    } else if (c == '"') {
      if (quoted && i + 1 < s.size() && s[i + 1] == '"') {
        arg += '"';
        i += 2;
      } else {
        quoted = !quoted;
        ++i;
      }
    } else {
      arg += c;
      ++i;
    }
  }
  return arg;
}

std::string CurrentDirUtf8() {
  char* cwd = ::getcwd(nullptr, 0);
  std::string dir = cwd != nullptr ? cwd : ".";
  std::free(cwd);
  return dir;
}

int ResultForErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return kShellFileNotFound;
    case EACCES:
    case EPERM:
      return kShellAccessDenied;
    default:
      return kShellNoAssociation;
  }
}

// Owns the spawn attribute and file-action objects for one start.
class TSpawnSetup {
 public:
  explicit TSpawnSetup(const std::string& directory_utf8) {
    posix_spawnattr_init(&FAttr);
    posix_spawn_file_actions_init(&FActions);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGCHLD}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&FAttr, &none);
    posix_spawnattr_setsigdefault(&FAttr, &defaults);
    posix_spawnattr_setflags(&FAttr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_addclosefrom_np(&FActions, 3);
    if (!directory_utf8.empty()) {
      posix_spawn_file_actions_addchdir_np(&FActions, directory_utf8.c_str());
    }
  }
  ~TSpawnSetup() {
    posix_spawn_file_actions_destroy(&FActions);
    posix_spawnattr_destroy(&FAttr);
  }
  TSpawnSetup(const TSpawnSetup&) = delete;
  TSpawnSetup& operator=(const TSpawnSetup&) = delete;

  // Starts `argv[0]`, looked up on $PATH when `search_path`; returns 0 or an
  // errno value.
  int Spawn(const std::vector<std::string>& argv, bool search_path) {
    std::vector<char*> raw;
    for (const std::string& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    pid_t pid = 0;
    int err = search_path ? posix_spawnp(&pid, raw[0], &FActions, &FAttr, raw.data(), environ)
                          : posix_spawn(&pid, raw[0], &FActions, &FAttr, raw.data(), environ);
    if (err == 0) {
      // The program is independent of us; only its exit status must be
      // collected so that it leaves no zombie behind.
      std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    }
    return err;
  }

 private:
  posix_spawnattr_t FAttr;
  posix_spawn_file_actions_t FActions;
};

int Start(const std::vector<std::string>& argv, bool search_path, const std::string& dir) {
  TSpawnSetup setup(dir);
  int err = setup.Spawn(argv, search_path);
  return err == 0 ? kShellStarted : ResultForErrno(err);
}

int OpenWithDesktop(const std::string& target_utf8, const std::string& dir) {
  int result = Start({"xdg-open", target_utf8}, /*search_path=*/true, dir);
  // Without xdg-open there is nothing registered to open the file with.
  return result == kShellFileNotFound ? kShellNoAssociation : result;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view parameters) {
  std::vector<std::string> args;
  std::size_t i = 0;
  for (;;) {
    while (i < parameters.size() && IsBlank(parameters[i])) ++i;
    if (i >= parameters.size()) break;
    args.push_back(NextArgument(parameters, i));
  }
  return args;
}

int ShellExecute(const std::string& file, const std::string& parameters,
                 const std::string& directory) {
  const std::string path = Cp932ToUtf8(file);
  const std::string dir = Cp932ToUtf8(directory);
  if (path.empty()) return kShellFileNotFound;
  if (path.find("://") != std::string::npos) return OpenWithDesktop(path, dir);

  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == EACCES) return kShellAccessDenied;
    if (path.find('/') != std::string::npos) return kShellFileNotFound;
    // A bare program name: the shell searches the path as well.
    std::vector<std::string> argv{path};
    for (const std::string& a : SplitCommandLine(parameters)) argv.push_back(Cp932ToUtf8(a));
    return Start(argv, /*search_path=*/true, dir);
  }
  if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) return OpenWithDesktop(path, dir);

  // A relative name means the caller's current directory, also when the
  // program is to start in another one.
  std::vector<std::string> argv{path.front() == '/' ? path : CurrentDirUtf8() + "/" + path};
  for (const std::string& a : SplitCommandLine(parameters)) argv.push_back(Cp932ToUtf8(a));
  return Start(argv, /*search_path=*/false, dir);
}

}  // namespace platform
