/*
 * Builds pieces of JSON text by hand: string literals with escapes for the quote, the backslash
 * and control characters, numbers through std::to_chars, and lowercase hex of raw bytes.
 */
#include "tools/rizoda/json_writer.h"

#include <charconv>
#include <cmath>

#include "platform/cp932.h"

namespace rizoda::tool {

std::string JsonUtf8String(std::string_view utf8) {
  std::string out = "\"";
  for (unsigned char c : utf8) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          static const char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string JsonString(std::string_view text) {
  return JsonUtf8String(platform::Cp932ToUtf8(text));
}

std::string JsonNumber(double value) {
  if (!std::isfinite(value)) return "null";
  char buffer[64];
  // to_chars without a format gives the shortest form that reads back exactly, and 64 bytes hold
  // any double.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string Hex(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace rizoda::tool
