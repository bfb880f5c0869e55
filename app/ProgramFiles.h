// Where the program keeps the files the Windows program kept beside itself:
// the downloaded updater "dload.exe" and the spreadsheet copy's intermediate
// CSV file (with its "CSV" folder). A copy of the program in a directory it
// may write to keeps them there, as it always did. An installed program (in
// the directory it was installed to, /usr/bin) or one whose directory cannot
// be written keeps them in the user's directories instead: the updater in
// the XDG data place ($XDG_DATA_HOME/kvlchk/, ~/.local/share/kvlchk/), the
// CSV file in the XDG cache place ($XDG_CACHE_HOME/kvlchk/, ~/.cache/kvlchk/).
//
// A plain value: the constructor reads the environment once; tests replace
// the fields (the writable check included). Not thread-safe.
#pragma once

#include <functional>
#include <string>

namespace kvlchk {

class TProgramFiles {
 public:
  // The program's directory (platform::ExeDir), the directory the build
  // installs programs to, the user's directories with "kvlchk/" appended, and
  // platform::DirWritable.
  TProgramFiles();

  std::string ProgramDir;    // ends with "/"; empty when unknown
  std::string InstalledDir;  // ends with "/"; empty: none
  std::string DataDir;       // ends with "/"; empty when the user has none
  std::string CacheDir;      // ends with "/"; empty when the user has none
  std::function<bool(const std::string& dir)> Writable;

  // True when the files stay in ProgramDir: it is known, it is not the
  // directory programs are installed to, and it can be written.
  bool BesideProgram() const;

  // The directory for the updater: ProgramDir or DataDir (see above).
  std::string UpdaterDir() const;
  // The directory for the spreadsheet copy's CSV file: ProgramDir or
  // CacheDir.
  std::string CsvDir() const;
};

}  // namespace kvlchk
