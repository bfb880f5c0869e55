// The outcome of a file-layer operation and the translation of
// operating-system errors into engine codes.
//
// The file layer answers in the engine's convention: a value of 0 or more on
// success (a handle number, a byte count, a position), or the negated engine
// error code. Each failure also keeps the operating-system error (errno) that
// caused it, so the error raised from it carries that as its `OsCode` no
// matter what ran in between.
#pragma once

#include <cstdint>

namespace rizoda {

// The engine code for an operating-system error (errno):
//   ENOENT, ENOTDIR                                   -> 11010 RIZODA_OSENOENT
//   EMFILE, ENFILE                                    -> 11012 RIZODA_OSEMFILE
//   EACCES, EPERM, EROFS, ETXTBSY, EISDIR, EBUSY
//   (EBUSY: a share-mode conflict, EACCES: a lock conflict) -> 11013 RIZODA_OSEACCES
//   EBADF                                             -> 11014 RIZODA_OSEBADF
//   ENOMEM                                            -> 11016 RIZODA_OSENOMEM
//   ENODEV, ENXIO                                     -> 11023 RIZODA_OSENODEV
//   EXDEV                                             -> 11025 RIZODA_OSENOTSAM
//   anything else                                     -> 11047 RIZODA_OSUNKNOWN
// 0 gives 0.
std::uint16_t EngineCodeForOsError(int os_error);

struct TFileResult {
  std::int64_t Value = 0;  // >= 0 success; < 0 the negated engine code
  int OsError = 0;         // errno behind a failure, 0 when there was none

  bool Ok() const { return Value >= 0; }
  // The engine code of a failure, 0 on success.
  std::uint16_t Code() const { return Ok() ? 0 : static_cast<std::uint16_t>(-Value); }

  static TFileResult Success(std::int64_t value = 0) { return {value, 0}; }
  static TFileResult Failure(std::uint16_t code, int os_error = 0) {
    return {-static_cast<std::int64_t>(code), os_error};
  }
  // The failure an operating-system error stands for (EngineCodeForOsError).
  static TFileResult FromOsError(int os_error) {
    return Failure(EngineCodeForOsError(os_error), os_error);
  }
};

}  // namespace rizoda
