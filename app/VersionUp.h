// The version-up: fetching the updater program from the maker's download
// server, storing it beside this program as "dload.exe" (an installed program:
// in the user's data directory, ProgramFiles.h) and starting it with the
// address of the new program, so that it can replace this one once this
// program has ended. The confirmation and the messages belong to the main
// window; this class does the work and has no widgets.
//
// The server's base address is built in; the environment variable
// KVLCHK_UPDATE_URL replaces it (for mirrors and tests). A program fetched
// to be run comes over https only: the address must be https://, except a
// plain http:// server on this machine (127.0.0.1, [::1], localhost: tests),
// and a redirect may lead to https:// alone. Not thread-safe; used from the
// GUI thread.
#pragma once

#include <string>

#include "app/ProgramFiles.h"

namespace kvlchk {

// The maker's download server. The address is a stand-in that resolves
// nowhere until the maker's real address is filled in.
inline constexpr const char* kDefaultUpdateBaseUrl = "https://update.milanoa.invalid/kvlchk/";

// KVLCHK_UPDATE_URL when set and not empty, otherwise kDefaultUpdateBaseUrl;
// always ending with "/".
std::string UpdateBaseUrl();

// True for an https:// address, and for an http:// address whose host is this
// machine (127.0.0.1, [::1], localhost); scheme and host compared without
// regard to case.
bool UpdateUrlAllowed(const std::string& url);

enum class TVersionUpResult { kStarted, kDownloadFailed, kStartFailed };

class TVersionUp {
 public:
  // Uses UpdateBaseUrl() and TProgramFiles::UpdaterDir() of `files`.
  TVersionUp();
  explicit TVersionUp(const TProgramFiles& files);

  std::string BaseUrl;  // ends with "/"
  // Where the updater is stored: the program's directory, or for an
  // installed program the user's data directory. Ends with "/".
  std::string ProgramDir;
  // True when ProgramDir is the user's directory, which the download makes
  // when it is missing (the program's own directory is never made).
  bool MakeProgramDir = false;

  // BaseUrl + "dload.exe".
  std::string UpdaterUrl() const;
  // ProgramDir + "dload.exe".
  std::string Target() const;
  // The updater's parameters: the quoted address of "KVLchk.exe" on the
  // server and an empty second argument ("").
  std::string Params() const;

  // Downloads the updater to Target() (replacing an earlier one only when the
  // download is complete), marks it executable and starts it with Params().
  // kDownloadFailed: nothing new was stored (server, network, an address
  // UpdateUrlAllowed refuses or a redirect to one that is not https, or a
  // program directory that is missing or cannot be written). kStartFailed:
  // the updater was stored but could not be started.
  TVersionUpResult DownloadAndStart() const;
};

}  // namespace kvlchk
