/*
 * Converts CP932 text to and from UTF-8 and UTF-16 through iconv, and scans CP932 bytes by the
 * double-byte rule so that a trail byte is never taken for an ASCII character. Every conversion
 * asks To for a per-thread Converter, opened on first use and deleted when the thread ends, then
 * calls Run, which either replaces each unconvertible unit or stops at the first one and reports
 * its offset. Input that is pure ASCII skips iconv, since those bytes are the same in every
 * encoding used here. The scanning functions always walk from the start of the string, stepping
 * two bytes after each lead byte.
 */
#include "platform/cp932.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace platform {
namespace {

// One iconv descriptor per direction and thread, opened on first use and closed
// when the thread ends.
class Converter {
 public:
  // iconv_open reports failure as (iconv_t)-1 rather than null; throwing here means a constructed
  // Converter always holds a usable descriptor, so the destructor closes it without a check.
  Converter(const char* to, const char* from) : FCd(iconv_open(to, from)) {
    if (FCd == reinterpret_cast<iconv_t>(-1)) {
      throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to);
    }
  }
  ~Converter() { iconv_close(FCd); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts `in`, replacing each unconvertible input unit (of `unit` bytes)
  // by `replacement`; with `failed_at`, stops at the first such unit instead
  // and stores its offset there (npos when everything converted).
  std::string Run(std::string_view in, std::string_view replacement, std::size_t unit,
                  std::size_t* failed_at = nullptr) {
    if (failed_at) *failed_at = std::string_view::npos;
    std::string out;
    out.reserve(in.size() * 2 + 8);
    // Clears any conversion state left on this per-thread descriptor by an earlier call, including
    // one that returned early through `failed_at`.
    iconv(FCd, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.data());
    std::size_t src_left = in.size();
    char buf[1024];
    while (src_left > 0) {
      char* dst = buf;
      std::size_t dst_left = sizeof buf;
      // On an error iconv has still written the output for everything before the bad unit, so the
      // append comes before the error check; E2BIG only means `buf` is full, so the loop runs
      // again with an empty buffer.
      std::size_t r = iconv(FCd, &src, &src_left, &dst, &dst_left);
      out.append(buf, static_cast<std::size_t>(dst - buf));
      if (r != static_cast<std::size_t>(-1)) continue;
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL (truncated sequence): skip one unit and go on.
      iconv(FCd, nullptr, nullptr, nullptr, nullptr);
      if (failed_at) {
        *failed_at = in.size() - src_left;
        return out;
      }
      out.append(replacement);
      // Clamped so that a truncated last unit, such as one odd byte of UTF-16 input with `unit` 2,
      // does not step past the end.
      std::size_t skip = unit < src_left ? unit : src_left;
      src += skip;
      src_left -= skip;
    }
    char* dst = buf;
    std::size_t dst_left = sizeof buf;
    // A call with no input flushes any final shift sequence into the buffer.
    iconv(FCd, nullptr, nullptr, &dst, &dst_left);
    out.append(buf, static_cast<std::size_t>(dst - buf));
    return out;
  }

 private:
  iconv_t FCd;
};

// Slots are matched by pointer identity, so callers must pass the k constants below, as every
// shown caller does. Slots fill in order, so the first empty slot ends the search; if the
// Converter constructor throws, the slot's `conv` stays null and is retried on the next call.
Converter& To(const char* to, const char* from) {
  // Four fixed directions; a small per-thread table keeps descriptors apart.
  struct Slot {
    const char* to;
    const char* from;
    Converter* conv;
  };
  thread_local struct Table {
    Slot slots[4] = {};
    ~Table() {
      for (Slot& s : slots) delete s.conv;
    }
  } table;
  for (Slot& s : table.slots) {
    if (s.conv != nullptr && s.to == to && s.from == from) return *s.conv;
    if (s.conv == nullptr) {
      s.to = to;
      s.from = from;
      s.conv = new Converter(to, from);
      return *s.conv;
    }
  }
  throw std::logic_error("cp932: converter table full");
}

constexpr const char* kCp932 = "CP932";
constexpr const char* kUtf8 = "UTF-8";
constexpr const char* kUtf16 = "UTF-16LE";

bool IsAscii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

// A byte's kind depends on every byte before it, so the walk starts at 0: for "\x82\xA0A" and i =
// 1, p jumps from 0 to 2, passing i, so byte 1 is a trail byte.
ByteKind ByteKindAt(std::string_view s, std::size_t i) {
  std::size_t p = 0;
  while (p < i) {
    p += IsLeadByte(static_cast<unsigned char>(s[p])) ? 2 : 1;
  }
  if (p > i) return ByteKind::kTrail;
  return IsLeadByte(static_cast<unsigned char>(s[i])) ? ByteKind::kLead : ByteKind::kSingle;
}

std::size_t FindSingleByte(std::string_view s, char c, std::size_t from) {
  std::size_t p = 0;
  while (p < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[p]);
    // Double-byte characters before `from` are still stepped over to keep alignment; if `from`
    // falls on a trail byte, that position is never tested.
    if (p >= from && s[p] == c) return p;
    p += IsLeadByte(b) ? 2 : 1;
  }
  return std::string_view::npos;
}

std::string ReplaceSingleByte(std::string_view s, char from, char to) {
  std::string out(s);
  std::size_t p = 0;
  while (p < out.size()) {
    unsigned char b = static_cast<unsigned char>(out[p]);
    if (out[p] == from) out[p] = to;
    p += IsLeadByte(b) ? 2 : 1;
  }
  return out;
}

namespace {
constexpr unsigned char FoldAscii(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}
}  // namespace

int CompareTextAscii(std::string_view a, std::string_view b) {
  bool trail = false;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    auto ca = static_cast<unsigned char>(a[i]);
    auto cb = static_cast<unsigned char>(b[i]);
    if (!trail) {
      ca = FoldAscii(ca);
      cb = FoldAscii(cb);
    }
    if (ca != cb) return ca < cb ? -1 : 1;
    // Bytes up to i are equal in both texts, so a trail byte in `a` is a trail byte in `b` too.
    // For "\x83a" against "\x83A", byte 1 is a trail byte and compares unfolded, 0x61 above 0x41,
    // so the result is 1.
    trail = !trail && IsLeadByte(static_cast<unsigned char>(a[i]));
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::string UpperCaseAscii(std::string_view s) {
  std::string out(s);
  bool trail = false;
  for (char& c : out) {
    auto u = static_cast<unsigned char>(c);
    if (!trail) c = static_cast<char>(FoldAscii(u));
    trail = !trail && IsLeadByte(u);
  }
  return out;
}

std::string Cp932ToUtf8(std::string_view cp932) {
  if (IsAscii(cp932)) return std::string(cp932);
  return To(kUtf8, kCp932).Run(cp932, "\xEF\xBF\xBD", 1);
}

std::string Utf8ToCp932(std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  return To(kCp932, kUtf8).Run(utf8, "?", 1);
}

bool TryUtf8ToCp932(std::string_view utf8, std::string& out, std::size_t& bad_at) {
  if (IsAscii(utf8)) {
    out.assign(utf8);
    return true;
  }
  std::string converted = To(kCp932, kUtf8).Run(utf8, "?", 1, &bad_at);
  if (bad_at != std::string_view::npos) return false;
  out = std::move(converted);
  return true;
}

std::size_t FindInvalidCp932(std::string_view cp932) {
  if (IsAscii(cp932)) return std::string_view::npos;
  std::size_t bad_at;
  To(kUtf8, kCp932).Run(cp932, "", 1, &bad_at);
  return bad_at;
}

std::u16string Cp932ToUtf16(std::string_view cp932) {
  std::u16string out;
  if (IsAscii(cp932)) {
    out.assign(cp932.begin(), cp932.end());
    return out;
  }
  // The replacement is U+FFFD written as UTF-16LE bytes, matching the output encoding; the
  // little-endian bytes are then copied straight into the char16_t units.
  std::string bytes = To(kUtf16, kCp932).Run(cp932, std::string("\xFD\xFF", 2), 1);
  out.resize(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

std::string Utf16ToCp932(std::u16string_view utf16) {
  std::string_view bytes(reinterpret_cast<const char*>(utf16.data()), utf16.size() * 2);
  // A unit of 2 makes a failure skip one whole UTF-16 code unit.
  return To(kCp932, kUtf16).Run(bytes, "?", 2);
}

}  // namespace platform
