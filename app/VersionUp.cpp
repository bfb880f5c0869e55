/*
 * Builds the updater's download address, its local path and its command line from the base address
 * and the program's directories. DownloadAndStart uses them in a fixed order: check the address,
 * create the user directory when needed, download, mark the file executable, then start it. Each
 * step that fails ends the call with its own result value.
 */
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

// Only the 26 ASCII capitals are changed and other bytes pass through as they are, so the scheme
// and host comparisons ignore case without touching CP932 lead bytes.
std::string AsciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

std::string UpdateBaseUrl() {
  const char* env = std::getenv("KVLCHK_UPDATE_URL");
  std::string base = (env != nullptr && *env != '\0') ? platform::Utf8ToCp932(env)
                                                      : std::string(kDefaultUpdateBaseUrl);
  if (base.back() != '/') base += '/';
  return base;
}

bool UpdateUrlAllowed(const std::string& url) {
  const std::string::size_type colon = url.find("://");
  if (colon == std::string::npos) return false;
  const std::string scheme = AsciiLower(url.substr(0, colon));
  if (scheme == "https") return true;
  if (scheme != "http") return false;
  // The host: up to the port, path, query or fragment; no user part.
  const std::string rest = url.substr(colon + 3);
  const std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string::npos) return false;
  std::string host = authority;
  // A bracketed host keeps its brackets, so "[::1]:8080" gives "[::1]"; cutting at the first colon
  // would split the address. Without a ']' the find returns npos, npos + 1 wraps to 0, the host is
  // empty and the URL is refused.
  if (!host.empty() && host[0] == '[') {
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  host = AsciiLower(host);
  return host == "127.0.0.1" || host == "[::1]" || host == "localhost";
}

TVersionUp::TVersionUp() : TVersionUp(TProgramFiles()) {}

TVersionUp::TVersionUp(const TProgramFiles& files)
    : BaseUrl(UpdateBaseUrl()), MakeProgramDir(!files.BesideProgram()) {
  ProgramDir = MakeProgramDir ? files.DataDir : files.ProgramDir;
}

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
  if (ProgramDir.empty() || !UpdateUrlAllowed(UpdaterUrl())) {
    return TVersionUpResult::kDownloadFailed;
  }
  if (MakeProgramDir) MakeDirPath(ProgramDir);
  if (!UrlDownload(UpdaterUrl(), Target(), /*https_redirects_only=*/true)) {
    return TVersionUpResult::kDownloadFailed;
  }
  // The downloaded file stays stored when this fails, which is why the result is kStartFailed and
  // not kDownloadFailed.
  if (!platform::MakeExecutable(Target())) return TVersionUpResult::kStartFailed;
  int result = platform::ShellExecute(Target(), Params());
  // Only results above 32 count as a successful start; 32 and below are treated as failures.
  return result > 32 ? TVersionUpResult::kStarted : TVersionUpResult::kStartFailed;
}

}  // namespace kvlchk
