#include "platform/os_error.h"

#include <cerrno>
#include <cstring>

namespace platform {

TOsErrorKind ClassifyOsError(int error) {
  switch (error) {
    case 0:
      return TOsErrorKind::kNone;
    case ENOENT:
    case ENOTDIR:
      return TOsErrorKind::kNotFound;
    case EMFILE:
    case ENFILE:
      return TOsErrorKind::kTooManyFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    // Windows answers "access denied" when a directory is opened as a file.
    case EISDIR:
    // The file layer reports a share-mode conflict (sharing violation) so.
    case EBUSY:
      return TOsErrorKind::kAccessDenied;
    case EBADF:
      return TOsErrorKind::kBadHandle;
    case ENOMEM:
      return TOsErrorKind::kNoMemory;
    case ENODEV:
    case ENXIO:
      return TOsErrorKind::kNoDevice;
    case EXDEV:
      return TOsErrorKind::kNotSameDevice;
    default:
      return TOsErrorKind::kOther;
  }
}

std::string OsErrorText(int error) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not be `buffer`.
  return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace platform
