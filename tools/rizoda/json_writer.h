// Small JSON helpers for the tool's output: strings (from CP932 text,
// escaped), numbers and hex. Output is exact and deterministic: no
// locale, shortest round-trip form for floating-point numbers.
#pragma once

#include <string>
#include <string_view>

namespace rizoda::tool {

// `text` (CP932) as a JSON string literal in UTF-8, with quotes.
std::string JsonString(std::string_view text);
// A JSON string literal of text already in UTF-8.
std::string JsonUtf8String(std::string_view utf8);
// The shortest form that reads back as the same double; null when the value
// is not finite (JSON has no NaN or infinity).
std::string JsonNumber(double value);
// Lowercase hexadecimal of the bytes.
std::string Hex(std::string_view bytes);

}  // namespace rizoda::tool
