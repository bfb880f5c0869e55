/*
 * Parses one JSON line by recursive descent over a string_view, with a single position FPos shared
 * by every step. Object reads the braces and the member list, calling String for each name and
 * Value for each value. Value picks its case from the first character: a string, one of the three
 * literals, or a number span. Every error goes through Fail, which throws with the 1-based column
 * of the current position.
 */
#include "tools/rizoda/json_reader.h"

#include <cstdint>

namespace rizoda::tool {

namespace {

class TJsonLine {
 public:
  explicit TJsonLine(std::string_view text) : FText(text) {}

  TJsonMembers Object() {
    TJsonMembers members;
    SkipBlanks();
    Expect('{');
    SkipBlanks();
    if (Peek() == '}') {
      ++FPos;
    } else {
      for (;;) {
        SkipBlanks();
        std::string name = String();
        // The duplicate check is a linear scan over the members read so far, so it compares names
        // after their escapes are decoded.
        for (const auto& member : members)
          if (member.first == name) Fail("the name \"" + name + "\" appears twice");
        SkipBlanks();
        Expect(':');
        SkipBlanks();
        members.emplace_back(std::move(name), Value());
        SkipBlanks();
        if (Peek() == ',') {
          ++FPos;
          continue;
        }
        Expect('}');
        break;
      }
    }
    SkipBlanks();
    // Only space, tab and CR count as blanks, so the caller must hand over the line without its
    // '\n'.
    if (FPos < FText.size()) Fail("text after the end of the object");
    return members;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    throw EJsonError("column " + std::to_string(FPos + 1) + ": " + what);
  }
  char Peek() const { return FPos < FText.size() ? FText[FPos] : '\0'; }
  void SkipBlanks() {
    while (FPos < FText.size() &&
           (FText[FPos] == ' ' || FText[FPos] == '\t' || FText[FPos] == '\r'))
      ++FPos;
  }
  void Expect(char c) {
    // Peek gives '\0' at the end of the text, and the position test keeps that from matching when
    // c is '\0'.
    if (Peek() != c || FPos >= FText.size()) Fail(std::string("expected '") + c + "'");
    ++FPos;
  }
  bool Word(std::string_view word) {
    // substr is clamped at the end of the text, so a short tail just compares unequal and nothing
    // is consumed.
    if (FText.substr(FPos, word.size()) != word) return false;
    FPos += word.size();
    return true;
  }

  std::optional<std::string> Value() {
    const char c = Peek();
    if (c == '"') return String();
    if (Word("null")) return std::nullopt;
    if (Word("true")) return std::string("True");
    if (Word("false")) return std::string("False");
    // The number is the longest run of digits, signs, dots and exponent letters, kept as text:
    // "12.5e3" is returned as "12.5e3".
    if (c == '-' || (c >= '0' && c <= '9')) {
      const std::size_t start = FPos;
      while (FPos < FText.size() &&
             std::string_view("+-.eE0123456789").find(FText[FPos]) != std::string_view::npos)
        ++FPos;
      return std::string(FText.substr(start, FPos - start));
    }
    if (c == '{' || c == '[') Fail("nested objects and arrays are not field values");
    // Fail never returns, so no return statement is needed after it.
    Fail("expected a value");
  }

  unsigned Hex4() {
    if (FPos + 4 > FText.size()) Fail("a \\u escape needs four hexadecimal digits");
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      // Each digit shifts the value left four bits; for "00e9" this gives 0, 0, 0xE and then 0xE9.
      const char c = FText[FPos++];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        Fail("a \\u escape needs four hexadecimal digits");
      }
    }
    return value;
  }

  // For U+00E9 the two-byte branch gives 0xC0|3 = 0xC3 and 0x80|0x29 = 0xA9.
  static void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::string String() {
    Expect('"');
    std::string out;
    for (;;) {
      if (FPos >= FText.size()) Fail("a string does not end");
      const char c = FText[FPos++];
      if (c == '"') return out;
      // Bytes from 0x80 up pass this test through the unsigned cast, so raw UTF-8 in the line is
      // copied as it is.
      if (static_cast<unsigned char>(c) < 0x20) Fail("a control character inside a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      const char e = Peek();
      // A backslash at the very end makes Peek give '\0', which falls through to the
      // unknown-escape case.
      ++FPos;
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::uint32_t cp = Hex4();
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (!Word("\\u")) Fail("a lone surrogate in a \\u escape");
            const std::uint32_t low = Hex4();
            if (low < 0xDC00 || low > 0xDFFF) Fail("a lone surrogate in a \\u escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            Fail("a lone surrogate in a \\u escape");
          }
          AppendUtf8(out, cp);
          break;
        }
        default:
          // Stepping back makes the reported column point at the escape letter rather than past
          // it.
          --FPos;
          Fail("an unknown escape in a string");
      }
    }
  }

  std::string_view FText;
  std::size_t FPos = 0;
};

}  // namespace

TJsonMembers ReadJsonObject(std::string_view line) {
  // A fresh reader for each line starts its columns at 1.
  return TJsonLine(line).Object();
}

}  // namespace rizoda::tool
