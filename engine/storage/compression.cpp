/*
 * Deflates and inflates whole in-memory buffers through zlib's streaming calls, growing an output
 * vector as the stream produces bytes. FeedInput and SetOutput adapt size_t lengths to zlib's
 * 32-bit counters: input goes to zlib in pieces of at most UINT_MAX bytes, and the output window
 * is whatever of the vector lies past the bytes already produced. The Try functions report failure
 * as false; CompressBuffer and DecompressBuffer turn that false into an engine error.
 */
#include "engine/storage/compression.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

#include "base/engine_error.h"

namespace rizoda {
namespace {

constexpr std::size_t kStep = 256;

std::size_t RoundUp256(std::size_t n) {
  // Rounds up to the next multiple of 256, e.g. 1 -> 256, 256 -> 256, 257 -> 512.
  return (n + kStep - 1) / kStep * kStep;
}

// zlib counts in 32-bit units: feed big inputs piecewise.
void FeedInput(z_stream* strm, const std::uint8_t*& next, std::size_t& left) {
  // Refills only once zlib has used up the previous piece. `next` and `left` advance here, so they
  // track only what zlib has not yet been given; a 5 GiB input goes over as UINT_MAX-byte pieces
  // and then the remainder.
  if (strm->avail_in != 0 || left == 0) return;
  uInt piece = static_cast<uInt>(std::min<std::size_t>(left, UINT_MAX));
  strm->next_in = const_cast<Bytef*>(next);
  strm->avail_in = piece;
  next += piece;
  left -= piece;
}

void SetOutput(z_stream* strm, std::vector<std::uint8_t>* out, std::size_t produced) {
  strm->next_out = out->data() + produced;
  // A buffer larger than UINT_MAX is offered in windows of at most UINT_MAX bytes, and the
  // caller's loop calls zlib again for the rest.
  strm->avail_out = static_cast<uInt>(std::min<std::size_t>(out->size() - produced, UINT_MAX));
}

}  // namespace

bool TryCompressBuffer(std::span<const std::uint8_t> input, int level,
                       std::vector<std::uint8_t>* out) {
  z_stream strm = {};
  if (deflateInit(&strm, level) != Z_OK) return false;
  // For a 1000-byte input: 1000 + 100 + 12 = 1112, rounded up to 1280.
  out->assign(RoundUp256(input.size() + input.size() / 10 + 12), 0);
  const std::uint8_t* next = input.data();
  std::size_t left = input.size();
  std::size_t produced = 0;
  bool ok = false;
  for (;;) {
    FeedInput(&strm, next, left);
    // A full buffer grows by 256 bytes, so deflate never gets a zero-length output window.
    if (produced == out->size()) out->resize(out->size() + kStep);
    SetOutput(&strm, out, produced);
    uInt before = strm.avail_out;
    // Z_FINISH is asked only once every input piece has been handed over; before that, Z_NO_FLUSH
    // lets deflate hold data back.
    int r = deflate(&strm, left == 0 ? Z_FINISH : Z_NO_FLUSH);
    produced += before - strm.avail_out;
    if (r == Z_STREAM_END) {
      ok = true;
      break;
    }
    // Z_BUF_ERROR only means zlib could make no progress with the buffers it had, and the next
    // pass feeds input or grows the output. Every other code ends the loop with `ok` false.
    if (r != Z_OK && r != Z_BUF_ERROR) break;
  }
  deflateEnd(&strm);
  // On failure `out` keeps its allocated length and any partial output.
  if (ok) out->resize(produced);
  return ok;
}

bool TryDecompressBuffer(std::span<const std::uint8_t> input, std::size_t expected_size,
                         std::size_t max_size, std::vector<std::uint8_t>* out) {
  z_stream strm = {};
  if (inflateInit(&strm) != Z_OK) return false;
  // The growth step is the input size rounded up to 256, at least 256: a 1000-byte input grows the
  // output 1024 bytes at a time.
  const std::size_t step = std::max(kStep, RoundUp256(input.size()));
  // One byte beyond the limit lets inflate reach the end of a stream that
  // fills the limit exactly, and shows one that goes past it.
  const std::size_t cap = max_size == SIZE_MAX ? SIZE_MAX : max_size + 1;
  // With max_size 500, expected_size 0 and a 1000-byte input, the buffer starts at min(501, 1024)
  // = 501 bytes.
  out->assign(std::min(cap, expected_size != 0 ? expected_size : step), 0);
  const std::uint8_t* next = input.data();
  std::size_t left = input.size();
  std::size_t produced = 0;
  bool ok = false;
  for (;;) {
    FeedInput(&strm, next, left);
    if (produced == out->size()) {
      // The output is full at the cap, so the stream would produce more than max_size bytes: fail.
      if (out->size() >= cap) break;
      out->resize(std::min(cap, out->size() + step));
    }
    SetOutput(&strm, out, produced);
    uInt before = strm.avail_out;
    int r = inflate(&strm, Z_NO_FLUSH);
    produced += before - strm.avail_out;
    if (r == Z_STREAM_END) {
      // A stream that ended after writing into the extra byte was max_size + 1 bytes long and is
      // rejected.
      ok = produced <= max_size;
      break;
    }
    if (r != Z_OK && r != Z_BUF_ERROR) break;  // damaged data, dictionary, memory
    // Input used up with room left in the output: the stream is cut short.
    if (strm.avail_in == 0 && left == 0 && strm.avail_out != 0) break;
  }
  inflateEnd(&strm);
  if (ok) out->resize(produced);
  return ok;
}

std::vector<std::uint8_t> CompressBuffer(std::span<const std::uint8_t> input, int level) {
  std::vector<std::uint8_t> out;
  // os_code is 0 because the failure comes from zlib, not from the operating system.
  if (!TryCompressBuffer(input, level, &out)) RaiseEngineError(RIZODA_COMPRESS, {.os_code = 0});
  return out;
}

std::vector<std::uint8_t> DecompressBuffer(std::span<const std::uint8_t> input,
                                           std::size_t expected_size, std::size_t max_size) {
  std::vector<std::uint8_t> out;
  if (!TryDecompressBuffer(input, expected_size, max_size, &out)) {
    RaiseEngineError(RIZODA_UNCOMPRESS, {.os_code = 0});
  }
  return out;
}

}  // namespace rizoda
