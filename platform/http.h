// HTTP(S) transfers over libcurl: downloading a file and asking a server for
// the modification time of one.
//
// Addresses and file names are CP932 like every text above the platform layer.
// Only http:// and https:// addresses are accepted, also for redirects (at most
// 10 are followed). Proxies come from the usual environment variables
// (http_proxy, https_proxy, no_proxy). A transfer that sends nothing for 60
// seconds is abandoned; connecting gives up after 30 seconds.
//
// The functions block the calling thread until the transfer ends. They are
// thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// Downloads `url` into the local file `file_name`.
//
// The body goes to a new temporary file in the directory of `file_name` and
// is renamed over `file_name` only once the whole body has arrived and is on
// the disk, so a failure never leaves a partial file under `file_name`: the
// previous file there, if any, stays as it was, and the temporary file is
// removed. Success means a final HTTP status of 200 to 299. Returns false for
// any failure (unreachable server, an HTTP error status, a broken transfer, a
// directory that does not exist or cannot be written). With
// `https_redirects_only`, a redirect is followed only to an https:// address;
// any other fails the download (for a program that is fetched to be run).
// Never throws.
bool UrlDownloadToFile(const std::string& url, const std::string& file_name,
                       bool https_redirects_only = false);

// Asks the server for `url` (a HEAD request) and returns its Last-Modified
// time as seconds since 1970-01-01 00:00:00 UTC. Returns nothing when the
// request fails, the status is an error, or the response has no usable
// Last-Modified header. Never throws.
std::optional<std::int64_t> UrlLastModified(const std::string& url);

}  // namespace platform
