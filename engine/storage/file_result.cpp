/*
 * Turns an errno into an engine code in two steps: the platform layer first classifies it into a
 * kind, then the switch maps each kind to one engine code.
 */
#include "engine/storage/file_result.h"

#include "base/engine_error.h"
#include "platform/os_error.h"

namespace rizoda {

std::uint16_t EngineCodeForOsError(int os_error) {
  using platform::TOsErrorKind;
  switch (platform::ClassifyOsError(os_error)) {
    case TOsErrorKind::kNone:
      return 0;
    case TOsErrorKind::kNotFound:
      return RIZODA_OSENOENT;
    case TOsErrorKind::kTooManyFiles:
      return RIZODA_OSEMFILE;
    case TOsErrorKind::kAccessDenied:
      return RIZODA_OSEACCES;
    case TOsErrorKind::kBadHandle:
      return RIZODA_OSEBADF;
    case TOsErrorKind::kNoMemory:
      return RIZODA_OSENOMEM;
    case TOsErrorKind::kNoDevice:
      return RIZODA_OSENODEV;
    case TOsErrorKind::kNotSameDevice:
      return RIZODA_OSENOTSAM;
    // kOther, like any kind the switch does not name, leaves the switch and ends in
    // RIZODA_OSUNKNOWN.
    case TOsErrorKind::kOther:
      break;
  }
  return RIZODA_OSUNKNOWN;
}

}  // namespace rizoda
