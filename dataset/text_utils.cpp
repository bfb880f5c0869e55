/*
 * Implements the CP932 text helpers. Case-insensitive comparison and upper-casing go to the
 * platform routines. StartsWithText and CutAtCharBoundary ask platform::ByteKindAt whether a byte
 * is a trail byte, so that no result ends halfway through a double-byte character. Trimming,
 * splitting and Format work byte by byte.
 */
#include "dataset/text_utils.h"

#include "platform/cp932.h"

namespace dataset {

int CompareText(std::string_view a, std::string_view b) { return platform::CompareTextAscii(a, b); }

std::string UpperCaseAscii(std::string_view s) { return platform::UpperCaseAscii(s); }

bool StartsWithText(std::string_view s, std::string_view prefix, bool case_insensitive) {
  // A prefix longer than `s` can never match, and this check also keeps the ByteKindAt and substr
  // calls below inside `s`.
  if (prefix.size() > s.size()) return false;
  // A prefix must not end inside a double-byte character of `s`.
  if (prefix.size() < s.size() && prefix.size() > 0 &&
      platform::ByteKindAt(s, prefix.size()) == platform::ByteKind::kTrail)
    return false;
  std::string_view head = s.substr(0, prefix.size());
  // Only equality is needed here, so the case-insensitive branch tests CompareText for 0 and
  // ignores the sign.
  return case_insensitive ? CompareText(head, prefix) == 0 : head == prefix;
}

std::string Trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  return std::string(s.substr(b, e - b));
}

std::string TrimRight(std::string_view s) {
  std::size_t e = s.size();
  while (e > 0 && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  return std::string(s.substr(0, e));
}

std::vector<std::string> SplitFieldList(std::string_view fields) {
  // ';' (0x3B) is never a CP932 trail byte, so a plain split is safe.
  std::vector<std::string> names;
  std::size_t start = 0;
  // `<=` lets a segment after a final ';' be visited. "A;;B;" gives the segments "A", "", "B", ""
  // and the result ["A", "B"]. An empty input visits one empty segment and returns an empty
  // vector.
  while (start <= fields.size()) {
    std::size_t end = fields.find(';', start);
    if (end == std::string_view::npos) end = fields.size();
    std::string name = Trim(fields.substr(start, end - start));
    if (!name.empty()) names.push_back(std::move(name));
    start = end + 1;
  }
  return names;
}

std::string_view CutAtCharBoundary(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // A trail byte at `max_bytes` means the byte before it is a lead byte. The cut then drops that
  // lead byte too: with a double-byte character at bytes 4 and 5, a limit of 5 keeps 4 bytes.
  if (max_bytes > 0 && platform::ByteKindAt(s, max_bytes) == platform::ByteKind::kTrail)
    --max_bytes;
  return s.substr(0, max_bytes);
}

std::string Format(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  auto next = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A '%' at the very end, or one followed by any character other than 's' or '%', is copied as
    // it is.
    if (pattern[i] == '%' && i + 1 < pattern.size()) {
      if (pattern[i + 1] == 's') {
        // A placeholder with no argument left expands to nothing, and arguments beyond the last
        // placeholder are ignored.
        if (next != args.end()) out += *next++;
        ++i;
        continue;
      }
      if (pattern[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += pattern[i];
  }
  return out;
}

}  // namespace dataset
