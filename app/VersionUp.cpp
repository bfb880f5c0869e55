#include "app/VersionUp.h"

#include <cstdlib>

#include "app/Mylib.h"
#include "platform/cp932.h"
#include "platform/directories.h"
#include "platform/shell.h"

namespace kvlchk {
namespace {

constexpr const char* kUpdaterName = "dload.exe";
constexpr const char* kProgramName = "KVLchk.exe";

}  // namespace

std::string UpdateBaseUrl() {
  const char* env = std::getenv("KVLCHK_UPDATE_URL");
  std::string base = (env != nullptr && *env != '\0') ? platform::Utf8ToCp932(env)
                                                      : std::string(kDefaultUpdateBaseUrl);
  if (base.back() != '/') base += '/';
  return base;
}

TVersionUp::TVersionUp() : BaseUrl(UpdateBaseUrl()), ProgramDir(platform::ExeDir()) {}

std::string TVersionUp::UpdaterUrl() const {
  return BaseUrl + kUpdaterName;
}

std::string TVersionUp::Target() const {
  return ProgramDir + kUpdaterName;
}

std::string TVersionUp::Params() const {
  return "\"" + BaseUrl + kProgramName + "\" \"\"";
}

TVersionUpResult TVersionUp::DownloadAndStart() const {
  // Without a known program directory the updater would land wherever the
  // current directory happens to be.
  if (ProgramDir.empty()) return TVersionUpResult::kDownloadFailed;
  if (!UrlDownload(UpdaterUrl(), Target())) return TVersionUpResult::kDownloadFailed;
  if (!platform::MakeExecutable(Target())) return TVersionUpResult::kStartFailed;
  int result = platform::ShellExecute(Target(), Params());
  return result > 32 ? TVersionUpResult::kStarted : TVersionUpResult::kStartFailed;
}

}  // namespace kvlchk
