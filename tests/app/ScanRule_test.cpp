/*
 * Checks how a scanned CP932 text becomes a scan: ReadScan keeps only the ASCII digits and judges
 * their count, and ScanDigits must give the same digits. From the cases, 5 to 9 digits are
 * accepted: "1234" and "1234567890" are rejected, while "12345" and "999999999" are accepted. Text
 * with no digits, even a blank, is rejected, and only the empty text is kEmpty.
 */
#include "app/ScanRule.h"

#include <gtest/gtest.h>

#include "platform/cp932.h"

namespace kvlchk {
namespace {

using platform::Sjis;

TEST(ScanRule, KeepsTheAsciiDigitsAndJudgesTheirCount) {
  struct Case {
    std::string text;  // CP932
    TScanVerdict verdict;
    std::string digits;
  };
  const Case cases[] = {
      {"", TScanVerdict::kEmpty, ""},
      {"ISBN 4-1234-5678", TScanVerdict::kAccepted, "412345678"},
      {"12345", TScanVerdict::kAccepted, "12345"},
      {"00001", TScanVerdict::kAccepted, "00001"},
      {"999999999", TScanVerdict::kAccepted, "999999999"},
      {"1234", TScanVerdict::kRejected, "1234"},
      {"1234567890", TScanVerdict::kRejected, "1234567890"},
      {"ABC", TScanVerdict::kRejected, ""},
      {" ", TScanVerdict::kRejected, ""},
      // Full-width digits are not ASCII digits.
      {Sjis("１２３４５"), TScanVerdict::kRejected, ""},
      {Sjis("１２３４５") + "12345", TScanVerdict::kAccepted, "12345"},
      // A double-byte character's bytes never count, whatever they are
      // ("ソ" is 0x83 0x5C, "表" 0x95 0x5C).
      {Sjis("ソ表") + "123" + Sjis("点検") + "45", TScanVerdict::kAccepted, "12345"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TScan scan = ReadScan(c.text);
    EXPECT_EQ(scan.Verdict, c.verdict);
    EXPECT_EQ(scan.Digits, c.digits);
    // Both functions must agree on the digits, even for rejected text.
    EXPECT_EQ(ScanDigits(c.text), c.digits);
  }
}

TEST(ScanRule, EveryByteOtherThanTheTenDigitsIsDropped) {
  std::string all;
  // The digits 0x30 to 0x39 come before any CP932 lead byte, so none of them is taken as a trail
  // byte.
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(ScanDigits(all), "0123456789");
  const TScan scan = ReadScan(all);
  EXPECT_EQ(scan.Verdict, TScanVerdict::kRejected);  // ten digits
}

}  // namespace
}  // namespace kvlchk
