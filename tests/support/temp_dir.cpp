/*
 * Creates a unique directory with mkdtemp under $TMPDIR (or /tmp when that is unset or empty) and
 * removes it recursively on destruction; the helpers read, write or patch raw bytes and throw
 * std::runtime_error when opening fails.
 */
#include "tests/support/temp_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kvltest {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kvltest-XXXXXX";
  // mkdtemp fills in the XXXXXX in place, so templ holds the created path afterwards.
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  FPath = templ;
}

TempDir::~TempDir() {
  // Every filesystem call takes this error_code, so cleanup failures are swallowed rather than
  // thrown from the destructor.
  std::error_code ec;
  // Read-only files and directories are made writable first so that cleanup
  // never fails on what a test left behind.
  for (auto it = std::filesystem::recursive_directory_iterator(FPath, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  // The iterator does not visit the top directory itself, so its permissions are widened here.
  std::filesystem::permissions(FPath, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(FPath, ec);
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void PatchFileBytes(const std::string& path, long offset, const std::string& bytes) {
  // Opening for both input and output keeps the existing contents and fails if the file does not
  // exist.
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  if (!f) throw std::runtime_error("cannot patch " + path);
  f.seekp(offset);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace kvltest
