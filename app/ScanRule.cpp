/*
 * Takes the ASCII digits of the box's text and judges their count against the 5-to-9 range.
 */
#include "app/ScanRule.h"

namespace kvlchk {

std::string ScanDigits(std::string_view cp932_text) {
  std::string digits;
  for (char c : cp932_text) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  return digits;
}

TScan ReadScan(std::string_view cp932_text) {
  TScan scan;
  // Only an empty text stays kEmpty; text without digits, such as "abc", gives 0 digits and is
  // rejected.
  if (cp932_text.empty()) return scan;
  scan.Digits = ScanDigits(cp932_text);
  const std::size_t n = scan.Digits.size();
  scan.Verdict = (n >= kMinScanDigits && n <= kMaxScanDigits) ? TScanVerdict::kAccepted
                                                              : TScanVerdict::kRejected;
  return scan;
}

}  // namespace kvlchk
