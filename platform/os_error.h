// Operating-system error numbers (errno) sorted into the conditions the table
// engine reports. The engine turns each condition into its error code in one
// place (engine/storage/os_error_map.h); nothing above this layer needs to know
// errno values.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

enum class TOsErrorKind : std::uint8_t {
  kNone,           // 0: no error
  kNotFound,       // ENOENT, ENOTDIR: the file or a directory of its path is missing
  kTooManyFiles,   // EMFILE, ENFILE
  kAccessDenied,   // EACCES, EPERM, EROFS, ETXTBSY, EISDIR, EBUSY (share-mode conflict),
                   // and lock conflicts (EACCES)
  kBadHandle,      // EBADF
  kNoMemory,       // ENOMEM
  kNoDevice,       // ENODEV, ENXIO
  kNotSameDevice,  // EXDEV
  kOther,          // anything else
};

TOsErrorKind ClassifyOsError(int error);

// strerror(3) text of `error`, for diagnostics (not for engine messages).
std::string OsErrorText(int error);

}  // namespace platform
