// The scan rule of the check form: which text in the input box is a book
// registration number.
//
// A barcode scanner types the number followed by Enter. The number is the
// ASCII digits (bytes 0x30 to 0x39) of the box's CP932 text, in order; every
// other byte is dropped, letters, blanks and hyphens as much as full-width
// digits and both bytes of any double-byte character (a trail byte is never
// below 0x40, so it can never be taken for a digit). A number of 5 to 9
// digits is accepted; it always fits a 32-bit signed integer. Pure functions,
// no state.
#pragma once

#include <string>
#include <string_view>

namespace kvlchk {

inline constexpr std::size_t kMinScanDigits = 5;
inline constexpr std::size_t kMaxScanDigits = 9;

enum class TScanVerdict {
  kEmpty,     // nothing was typed: Enter on an empty box
  kAccepted,  // 5 to 9 digits: a book number to store
  kRejected,  // something was typed, but not 5 to 9 digits (a misread)
};

struct TScan {
  TScanVerdict Verdict = TScanVerdict::kEmpty;
  std::string Digits;  // the ASCII digits of the text, in order
};

// The ASCII digits of `cp932_text`, in order.
std::string ScanDigits(std::string_view cp932_text);

// Judges the text of the input box at the moment Enter is pressed.
TScan ReadScan(std::string_view cp932_text);

}  // namespace kvlchk
