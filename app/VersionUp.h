// The version-up: fetching the updater program from the maker's download
// server, storing it beside this program as "dload.exe" and starting it with
// the address of the new program, so that it can replace this one once this
// program has ended. The confirmation and the messages belong to the main
// window; this class does the work and has no widgets.
//
// The server's base address is built in; the environment variable
// KVLCHK_UPDATE_URL replaces it (for mirrors and tests). Not thread-safe;
// used from the GUI thread.
#pragma once

#include <string>

namespace kvlchk {

// The maker's download server. The address is a stand-in that resolves
// nowhere until the maker's real address is filled in.
inline constexpr const char* kDefaultUpdateBaseUrl = "https://update.milanoa.invalid/kvlchk/";

// KVLCHK_UPDATE_URL when set and not empty, otherwise kDefaultUpdateBaseUrl;
// always ending with "/".
std::string UpdateBaseUrl();

enum class TVersionUpResult { kStarted, kDownloadFailed, kStartFailed };

class TVersionUp {
 public:
  // Uses UpdateBaseUrl() and the directory of this program's executable.
  TVersionUp();

  std::string BaseUrl;     // ends with "/"
  std::string ProgramDir;  // ends with "/"

  // BaseUrl + "dload.exe".
  std::string UpdaterUrl() const;
  // ProgramDir + "dload.exe".
  std::string Target() const;
  // The updater's parameters: the quoted address of "KVLchk.exe" on the
  // server and an empty second argument ("").
  std::string Params() const;

  // Downloads the updater to Target() (replacing an earlier one only when the
  // download is complete), marks it executable and starts it with Params().
  // kDownloadFailed: nothing new was stored (server, network, or a program
  // directory that is missing or cannot be written). kStartFailed: the
  // updater was stored but could not be started.
  TVersionUpResult DownloadAndStart() const;
};

}  // namespace kvlchk
