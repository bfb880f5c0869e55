/*
 * Downloads a URL to a file with libcurl and fetches a URL's modification time. Both share the
 * same options: only http and https, at most 10 redirects, HTTP errors treated as failure, a
 * 30-second connect timeout, and abandoning a transfer that stays under 1 byte per second for 60
 * seconds. A download is written to a uniquely named part file beside the target. That file is
 * synced, closed and renamed to the target only after the transfer and its final status succeed;
 * on every other path its destructor removes it.
 */
#include "platform/http.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/cp932.h"

namespace platform {
namespace {

constexpr long kConnectTimeoutSeconds = 30;
constexpr long kStallSeconds = 60;
constexpr long kMaxRedirects = 10;

void GlobalInit() {
  static std::once_flag once;
  // curl_global_init is not thread-safe, so call_once makes the first caller run it once for the
  // process.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One easy handle, cleaned up on every path.
class TEasy {
 public:
  TEasy() : FHandle(curl_easy_init()) {}
  ~TEasy() {
    if (FHandle != nullptr) curl_easy_cleanup(FHandle);
  }
  TEasy(const TEasy&) = delete;
  TEasy& operator=(const TEasy&) = delete;
  CURL* get() const { return FHandle; }

 private:
  CURL* FHandle;
};

bool SetCommonOptions(CURL* h, const std::string& url_cp932) {
  const std::string url = Cp932ToUtf8(url_cp932);
  return curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kStallSeconds) == CURLE_OK;
}

bool FinalStatusIsSuccess(CURL* h) {
  long status = 0;
  if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return false;
  // Also rejects final codes below 400 that FAILONERROR lets through, such as a 3xx left over at
  // the end of the redirects.
  return status >= 200 && status <= 299;
}

// The temporary file a download is written to before it takes the target's
// name: ".<name>.part-<pid>-<n>" in the target's directory, so that the final
// rename never crosses file systems. Created exclusively (never an existing
// file) with mode 0666 less the umask, as the target would get.
class TPartFile {
 public:
  explicit TPartFile(const std::string& target_utf8) {
    static std::atomic<unsigned> counter{0};
    std::string::size_type slash = target_utf8.rfind('/');
    // A target without a slash puts the part file in the current directory.
    std::string dir = slash == std::string::npos ? std::string() : target_utf8.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target_utf8 : target_utf8.substr(slash + 1);
    // Up to 100 names are tried. The pid and a process-wide atomic counter keep names distinct
    // across processes and threads, and only EEXIST leads to another try.
    for (int attempt = 0; attempt < 100 && FFd < 0; ++attempt) {
      FPath = dir + "." + base + ".part-" + std::to_string(::getpid()) + "-" +
              std::to_string(counter.fetch_add(1));
      FFd = ::open(FPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (FFd < 0 && errno != EEXIST) break;
    }
  }
  ~TPartFile() {
    if (FFd >= 0) ::close(FFd);
    // Every path that has not committed, including a failed open, unlinks the part name.
    if (!FKept) ::unlink(FPath.c_str());
  }
  TPartFile(const TPartFile&) = delete;
  TPartFile& operator=(const TPartFile&) = delete;

  bool IsOpen() const { return FFd >= 0; }
  bool Failed() const { return FFailed; }

  void Append(const char* data, size_t size) {
    while (size > 0 && !FFailed) {
      ssize_t n = ::write(FFd, data, size);
      if (n < 0 && errno == EINTR) continue;
      // A zero-byte write counts as a failure too; retrying it could loop forever.
      if (n <= 0) {
        FFailed = true;
        break;
      }
      data += n;
      size -= static_cast<size_t>(n);
    }
  }

  // Flushes, closes and renames the file to `target_utf8`.
  bool Commit(const std::string& target_utf8) {
    if (FFailed || ::fsync(FFd) != 0) return false;
    int fd = FFd;
    // The descriptor is given up before close, so the destructor never closes it a second time
    // even when close fails. The name is still unlinked then, because FKept stays false.
    FFd = -1;
    if (::close(fd) != 0) return false;
    // rename(2) within one directory replaces an existing target in one step, so readers never see
    // a half-written file.
    if (::rename(FPath.c_str(), target_utf8.c_str()) != 0) return false;
    FKept = true;
    return true;
  }

 private:
  std::string FPath;
  int FFd = -1;
  bool FFailed = false;
  bool FKept = false;
};

size_t WriteToPartFile(char* data, size_t size, size_t count, void* user) {
  auto* part = static_cast<TPartFile*>(user);
  part->Append(data, size * count);
  // Returning less than was handed over makes curl abandon the transfer.
  return part->Failed() ? 0 : size * count;
}

}  // namespace

bool UrlDownloadToFile(const std::string& url, const std::string& file_name,
                       bool https_redirects_only) {
  GlobalInit();
  const std::string target = Cp932ToUtf8(file_name);
  // A name that is empty or ends in "/" names no file to write.
  if (target.empty() || target.back() == '/') return false;
  TEasy easy;
  if (easy.get() == nullptr || !SetCommonOptions(easy.get(), url)) return false;
  // Overrides the http/https redirect protocols set just before, so a redirect to plain http fails
  // the transfer.
  if (https_redirects_only &&
      curl_easy_setopt(easy.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https") != CURLE_OK) {
    return false;
  }
  // The part file is created before any network traffic, so a target directory that cannot be
  // written to fails without a request.
  TPartFile part(target);
  if (!part.IsOpen()) return false;
  if (curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, WriteToPartFile) != CURLE_OK ||
      curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &part) != CURLE_OK) {
    return false;
  }
  if (curl_easy_perform(easy.get()) != CURLE_OK) return false;
  if (!FinalStatusIsSuccess(easy.get())) return false;
  return part.Commit(target);
}

std::optional<std::int64_t> UrlLastModified(const std::string& url) {
  GlobalInit();
  TEasy easy;
  if (easy.get() == nullptr || !SetCommonOptions(easy.get(), url) ||
      curl_easy_setopt(easy.get(), CURLOPT_NOBODY, 1L) != CURLE_OK ||
      curl_easy_setopt(easy.get(), CURLOPT_FILETIME, 1L) != CURLE_OK) {
    return std::nullopt;
  }
  if (curl_easy_perform(easy.get()) != CURLE_OK || !FinalStatusIsSuccess(easy.get())) {
    return std::nullopt;
  }
  curl_off_t file_time = -1;
  // curl reports -1 when the server sent no usable Last-Modified, which becomes nothing. The time
  // is seconds since 1970 UTC.
  if (curl_easy_getinfo(easy.get(), CURLINFO_FILETIME_T, &file_time) != CURLE_OK || file_time < 0) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(file_time);
}

}  // namespace platform
