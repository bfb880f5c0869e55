// Holds one lock of a table the way another program of the library system
// does, for the end-to-end tests: the table's write lock (the data file's
// write byte, which every writer takes first) or the lock of one record
// slot. Prints "locked" once it holds it, and releases it (by ending) when
// its standard input gives a line or closes.
//
//   kvl_hold_lock <dir> <table> write
//   kvl_hold_lock <dir> <table> record <n>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "engine/storage/lock_layout.h"

int main(int argc, char** argv) {
  if (argc < 4 || (std::strcmp(argv[3], "record") == 0 && argc < 5)) {
    std::fprintf(stderr, "usage: %s <dir> <table> write | record <n>\n", argv[0]);
    return 2;
  }
  const std::string path = std::string(argv[1]) + "/" + argv[2] + ".DAT";
  std::uint64_t offset = rizoda::kDataWriteLockOffset;
  std::uint64_t length = rizoda::kDataWriteLockLength;
  if (std::strcmp(argv[3], "record") == 0) {
    offset = rizoda::RecordLockOffset(std::atoi(argv[4]));
    length = rizoda::kRecordLockLength;
  }
  const int fd = ::open(path.c_str(), O_RDWR);
  if (fd < 0) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    std::fprintf(stderr, "lock: %s\n", std::strerror(errno));
    return 1;
  }
  std::puts("locked");
  std::fflush(stdout);
  std::string line;
  std::getline(std::cin, line);
  ::close(fd);
  return 0;
}
