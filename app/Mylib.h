// Download and directory helpers shared by the library system's programs.
// Paths and addresses are CP932. GUI thread or any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directories.h"

namespace kvlchk {

// The directory levels MakeDirPath creates for `path`, in order: the prefix of
// `path` up to and including each `separator` that is a character of its own,
// never the trail byte of a CP932 double-byte character. Text after the last
// separator is no level, so "a/b" gives only "a/".
std::vector<std::string> DirPathLevels(std::string_view path,
                                       char separator = platform::kPathDelim);

// Creates every level of the directory path `path` (DirPathLevels), from the
// outermost in, with `create_dir`. Levels that exist already, or cannot be
// made, fail silently and the walk goes on. Returns true when at least one
// level was created.
bool MakeDirPath(const std::string& path,
                 const std::function<bool(const std::string&)>& create_dir);
// The same with the operating system's directory creation.
bool MakeDirPath(const std::string& path);

// Downloads `url` into the local file `file_name`; true on success. A failed
// download leaves no partial file and leaves any earlier file of that name as
// it was. With `https_redirects_only`, a redirect to anything but an https://
// address fails the download. Never throws.
bool UrlDownload(const std::string& url, const std::string& file_name,
                 bool https_redirects_only = false);

}  // namespace kvlchk
