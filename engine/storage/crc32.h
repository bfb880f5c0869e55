// `Crc32`: the CRC-32 of zlib and of the journal's records (polynomial
// 0xEDB88320, reflected, inverted before and after), computed with the
// processor's carry-less multiply where it has one.
//
// A change's journal is checksummed record by record before every commit;
// a key deleted from the middle of an index page journals the half page its
// neighbours moved out of, so the checksum ran over kilobytes a commit and
// took a tenth of a committed delete's time with zlib's table-driven loop.
// Folding 64 bytes a step with PCLMULQDQ gives the same value many times
// faster. Lengths under 64 bytes, the last bytes after the folding and short
// lengths on processors without the instruction go through tables, eight
// bytes a step: zlib's call costs about 40 ns before its first byte, more
// than the 8- and 16-byte fields a journal record checksums take this way.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rizoda {

// The CRC-32 of `count` bytes at `data`, continuing from `crc` (0 to start),
// exactly as zlib's crc32(crc, data, count).
std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t count);

// zlib's own computation, for the comparison in the tests.
std::uint32_t Crc32Portable(std::uint32_t crc, const std::uint8_t* data, std::size_t count);

}  // namespace rizoda
