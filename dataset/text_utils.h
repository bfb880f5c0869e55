// Text helpers of the framework for CP932 text in std::string: comparisons
// without regard to case, field-list parsing, cutting at character boundaries
// and message formatting.
//
// Case is folded for the ASCII letters only; both bytes of a double-byte
// character stay as they are (a trail byte may look like an ASCII letter, so a
// byte-wise fold would corrupt it). All functions are pure and thread-safe.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace dataset {

// Compares without regard to ASCII case, CP932-aware. Returns <0, 0, >0.
int CompareText(std::string_view a, std::string_view b);
inline bool SameText(std::string_view a, std::string_view b) {
  return CompareText(a, b) == 0;
}

// `s` with its ASCII letters in upper case, double-byte characters untouched.
std::string UpperCaseAscii(std::string_view s);

// True when `s` starts with `prefix`, compared as CompareText does when
// `case_insensitive`, byte for byte otherwise.
bool StartsWithText(std::string_view s, std::string_view prefix, bool case_insensitive);

// Removes leading and trailing blanks and control characters (bytes <= 0x20).
std::string Trim(std::string_view s);
std::string TrimRight(std::string_view s);

// Splits a field list "A;B; C" into trimmed names; empty names are dropped.
std::vector<std::string> SplitFieldList(std::string_view fields);

// The longest prefix of `s` of at most `max_bytes` bytes that does not end in
// the middle of a double-byte character.
std::string_view CutAtCharBoundary(std::string_view s, std::size_t max_bytes);

// Fills the "%s" placeholders of `pattern` from `args` in order; "%%" is a
// percent sign. Missing arguments leave the placeholder empty.
std::string Format(std::string_view pattern, std::initializer_list<std::string_view> args);

}  // namespace dataset
