/*
 * Creates every directory level of a path through a supplied or platform function, and downloads a
 * URL with every exception turned into false.
 */
#include "app/Mylib.h"

#include "platform/cp932.h"
#include "platform/http.h"

namespace kvlchk {

std::vector<std::string> DirPathLevels(std::string_view path, char separator) {
  std::vector<std::string> levels;
  for (std::size_t i = platform::FindSingleByte(path, separator); i != std::string_view::npos;
       i = platform::FindSingleByte(path, separator, i + 1)) {
    levels.emplace_back(path.substr(0, i + 1));
  }
  return levels;
}

bool MakeDirPath(const std::string& path,
                 const std::function<bool(const std::string&)>& create_dir) {
  bool created = false;
  for (const std::string& level : DirPathLevels(path)) {
    // Every level is tried even after a failure; the result is true when at least one call
    // reported creating a directory.
    if (create_dir(level)) created = true;
  }
  return created;
}

bool MakeDirPath(const std::string& path) {
  return MakeDirPath(path, platform::CreateDir);
}

bool UrlDownload(const std::string& url, const std::string& file_name, bool https_redirects_only) {
  try {
    return platform::UrlDownloadToFile(url, file_name, https_redirects_only);
  } catch (...) {
    return false;
  }
}

}  // namespace kvlchk
