/*
 * Decides where the updater and the CSV file go: the constructor fills the directories from the
 * platform layer and the build, and BesideProgram picks ProgramDir for both or sends each to its
 * own user directory.
 */
#include "app/ProgramFiles.h"

#include "platform/directories.h"

// Set by the build (app/CMakeLists.txt): the absolute directory programs are
// installed to.
#ifndef KVL_INSTALL_BINDIR
#define KVL_INSTALL_BINDIR ""
#endif

namespace kvlchk {
namespace {

constexpr const char* kUserSubdir = "kvlchk/";

std::string UserDir(const std::string& base) {
  // An empty base stays empty, so a user without that directory never gets a bare relative
  // "kvlchk/".
  return base.empty() ? std::string() : base + kUserSubdir;
}

std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != platform::kPathDelim) dir += platform::kPathDelim;
  return dir;
}

}  // namespace

TProgramFiles::TProgramFiles()
    : ProgramDir(platform::ExeDir()),
      InstalledDir(WithSlash(KVL_INSTALL_BINDIR)),
      DataDir(UserDir(platform::UserDataDir())),
      CacheDir(UserDir(platform::UserCacheDir())),
      Writable(platform::DirWritable) {}

bool TProgramFiles::BesideProgram() const {
  // Writable is tested before the call because tests may replace it with an empty function.
  return !ProgramDir.empty() && ProgramDir != InstalledDir && Writable && Writable(ProgramDir);
}

std::string TProgramFiles::UpdaterDir() const {
  return BesideProgram() ? ProgramDir : DataDir;
}

std::string TProgramFiles::CsvDir() const {
  return BesideProgram() ? ProgramDir : CacheDir;
}

}  // namespace kvlchk
