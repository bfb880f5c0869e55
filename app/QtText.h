// The boundary between the system's CP932 text and Qt's QString. Every text
// a form shows or reads passes through here, and through the one CP932
// converter of the platform layer.
#pragma once

#include <QString>
#include <string>
#include <string_view>

#include "platform/cp932.h"

namespace kvlchk {

// CP932 bytes -> QString.
inline QString QStr(std::string_view cp932) {
  return QString::fromStdU16String(platform::Cp932ToUtf16(cp932));
}

// QString -> CP932 bytes; characters without a CP932 form become '?'.
inline std::string ToCp932(const QString& text) {
  return platform::Utf16ToCp932(text.toStdU16String());
}

}  // namespace kvlchk
