// The input of the table-files fuzzer: the three files of one table packed
// into one byte string, so that a mutation may hit any byte of any file.
//
//   offset  width  meaning
//   0       4      uint32 LE  length of the data file image (".DAT")
//   4       4      uint32 LE  length of the index file image (".IDX")
//   8       1      flags: bit 0 no index file, bit 1 no BLOB file
//   9       ...    the data file, then the index file, then the BLOB file
//                  (the rest of the input)
//
// Lengths that pass the end of the input are cut to what is there. Packing
// and unpacking are pure functions, shared by the fuzzer and the program that
// makes its seed corpus.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kvlfuzz {

inline constexpr std::size_t kImageHeaderSize = 9;
inline constexpr std::uint8_t kNoIndexFile = 1;
inline constexpr std::uint8_t kNoBlobFile = 2;

struct TTableImage {
  std::string_view Data;
  std::string_view Index;
  std::string_view Blob;
  bool HasIndex = true;
  bool HasBlob = true;
};

inline std::uint32_t ReadLE32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void AppendLE32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

// False when the input is too short to hold the header.
inline bool UnpackTableImage(const std::uint8_t* bytes, std::size_t size, TTableImage& out) {
  if (size < kImageHeaderSize) return false;
  std::string_view rest(reinterpret_cast<const char*>(bytes) + kImageHeaderSize,
                        size - kImageHeaderSize);
  std::size_t data_len = std::min<std::size_t>(ReadLE32(bytes), rest.size());
  out.Data = rest.substr(0, data_len);
  rest.remove_prefix(data_len);
  std::size_t index_len = std::min<std::size_t>(ReadLE32(bytes + 4), rest.size());
  out.Index = rest.substr(0, index_len);
  out.Blob = rest.substr(index_len);
  out.HasIndex = (bytes[8] & kNoIndexFile) == 0;
  out.HasBlob = (bytes[8] & kNoBlobFile) == 0;
  return true;
}

// `blob` null: the table has no BLOB file.
inline std::string PackTableImage(std::string_view data, std::string_view index,
                                  const std::string* blob) {
  std::string out;
  AppendLE32(out, static_cast<std::uint32_t>(data.size()));
  AppendLE32(out, static_cast<std::uint32_t>(index.size()));
  out.push_back(static_cast<char>(blob == nullptr ? kNoBlobFile : 0));
  out.append(data);
  out.append(index);
  if (blob != nullptr) out.append(*blob);
  return out;
}

}  // namespace kvlfuzz
