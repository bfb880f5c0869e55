// A fresh directory under $TMPDIR (or /tmp) for one test, removed with
// everything in it when the object goes away.
#pragma once

#include <string>

namespace kvltest {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory, without a trailing separator.
  const std::string& path() const { return FPath; }
  // The directory with a trailing "/" (the form engine directories take).
  std::string dir() const { return FPath + "/"; }
  // path() + "/" + name.
  std::string File(const std::string& name) const { return FPath + "/" + name; }

 private:
  std::string FPath;
};

// Whole-file helpers for tests.
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
// Overwrites `bytes.size()` bytes at `offset` (the file must be long enough).
void PatchFileBytes(const std::string& path, long offset, const std::string& bytes);

}  // namespace kvltest
