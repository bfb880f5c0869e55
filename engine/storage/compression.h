// zlib helpers: whole buffers deflated at a given level (the engine uses 9)
// and inflated again. The table files never hold compressed data; the helpers
// serve the compressed file copy (file_copy_layout.h) and the remote client.
//
// Compressing writes into a buffer that starts at the input size plus a
// tenth plus 12 bytes, rounded up to a multiple of 256, and grows by 256 bytes
// until the stream ends; decompressing into one that starts at the input size
// rounded up to 256 (or at the size the caller expects) and grows by that
// amount. Both are cut to the output length. All functions are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace rizoda {

inline constexpr int kCompressionLevel = 9;

// Deflates `input` (zlib format) at `level` (0..9). Raises 15001
// (RIZODA_COMPRESS) when zlib fails, e.g. for a level outside 0..9.
std::vector<std::uint8_t> CompressBuffer(std::span<const std::uint8_t> input,
                                         int level = kCompressionLevel);

// Inflates one zlib stream. `expected_size` (when not 0) sizes the first
// buffer; more than `max_size` bytes of output is an error. Raises 15002
// (RIZODA_UNCOMPRESS) for a damaged, truncated or oversized stream.
std::vector<std::uint8_t> DecompressBuffer(std::span<const std::uint8_t> input,
                                           std::size_t expected_size = 0,
                                           std::size_t max_size = SIZE_MAX);

// The same without raising: false when zlib fails (`out` is then undefined).
bool TryCompressBuffer(std::span<const std::uint8_t> input, int level,
                       std::vector<std::uint8_t>* out);
bool TryDecompressBuffer(std::span<const std::uint8_t> input, std::size_t expected_size,
                         std::size_t max_size, std::vector<std::uint8_t>* out);

}  // namespace rizoda
