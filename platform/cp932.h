// Code page 932 (Shift-JIS as Windows has it): the one text encoding above the
// platform layer.
//
// Every text the system handles (field values, names, CSV files, messages,
// paths) is carried as CP932 bytes in std::string. This module is the single
// place where those bytes are converted to and from the encodings of the
// outside world: UTF-8 for the file system and the terminal, UTF-16 for ICU and
// Qt. All functions are thread-safe; conversions use a per-thread iconv state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// True for a byte that starts a CP932 double-byte character (0x81..0x9F,
// 0xE0..0xFC).
constexpr bool IsLeadByte(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

enum class ByteKind { kSingle, kLead, kTrail };

// Classifies byte `i` of `s` by scanning from the start, as the multi-byte
// rules of the code page do: the byte after a lead byte is a trail byte
// whatever its value (0x5C, the backslash, included). Requires i < s.size().
ByteKind ByteKindAt(std::string_view s, std::size_t i);

// Position of the first byte equal to `c` that is a single-byte character
// (never the trail byte of a double-byte character), searching from `from`;
// npos when there is none. `c` must be below 0x80.
std::size_t FindSingleByte(std::string_view s, char c, std::size_t from = 0);

// Replaces every single-byte occurrence of `from` by `to` (both below 0x80),
// leaving trail bytes of double-byte characters alone.
std::string ReplaceSingleByte(std::string_view s, char from, char to);

// Compares without regard to the case of the ASCII letters. Both bytes of a
// double-byte character compare as they are: a trail byte may look like an
// ASCII letter (0x41..0x7A), so a byte-wise fold would make different
// characters equal. Returns <0, 0 or >0; a proper prefix sorts first.
int CompareTextAscii(std::string_view a, std::string_view b);
inline bool SameTextAscii(std::string_view a, std::string_view b) {
  return CompareTextAscii(a, b) == 0;
}

// `s` with its single-byte ASCII letters in upper case; double-byte characters
// are untouched.
std::string UpperCaseAscii(std::string_view s);

// Conversions. Bytes that cannot be converted become '?' (CP932 output) or
// U+FFFD (UTF-8 and UTF-16 output); conversion never fails.
std::string Cp932ToUtf8(std::string_view cp932);
std::string Utf8ToCp932(std::string_view utf8);
std::u16string Cp932ToUtf16(std::string_view cp932);
// Strict forms for input that must not change on the way in: false when a
// character has no CP932 form or `utf8` is not UTF-8, with `bad_at` the byte
// offset of the first such character (`out` untouched).
bool TryUtf8ToCp932(std::string_view utf8, std::string& out, std::size_t& bad_at);
// The byte offset of the first byte sequence that is not CP932 (a lead byte
// without its trail byte, an unassigned code), npos when there is none.
std::size_t FindInvalidCp932(std::string_view cp932);
std::string Utf16ToCp932(std::u16string_view utf16);

// A text written in a UTF-8 source file, in CP932. Source files are UTF-8, so a
// Japanese literal enters the system through here exactly once; keep the
// result in a static:
//   static const std::string kCaption = platform::Sjis("図書点検");
inline std::string Sjis(std::string_view utf8_literal) {
  return Utf8ToCp932(utf8_literal);
}

}  // namespace platform
