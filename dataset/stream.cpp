/*
 * Implements the stream classes. TStream's shared helpers (Size, the checked buffer reads and
 * writes, copying, reading to the end) are built only on the virtual Read, Write and Seek, so
 * TMemoryStream and TFileStream supply just those primitives plus SetSize. TMemoryStream keeps its
 * bytes in a string with its own position. TFileStream wraps a C FILE opened through the UTF-8
 * form of a CP932 path and flushes after each write. A memory stream's file loads and saves go
 * through a temporary TFileStream.
 */
#include "dataset/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/database_error.h"
#include "dataset/db_messages.h"
#include "dataset/text_utils.h"
#include "platform/cp932.h"

namespace dataset {

std::int64_t TStream::Size() {
  // Finds the size by seeking to the end, then restores the old position; e.g. at position 10 in a
  // 100-byte stream it returns 100 and leaves the position at 10.
  const std::int64_t pos = Seek(0, soCurrent);
  const std::int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

void TStream::SetSize(std::int64_t) {
  throw EStreamError("This stream cannot change its size.");
}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  // A count of 0 never calls Read, so an empty request cannot raise.
  if (count != 0 && Read(buffer, count) != count) throw EReadError(msg::kStreamRead);
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError(msg::kStreamWrite);
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  // A count of 0 means the whole source: it is rewound first, so the copy starts at byte 0. A
  // non-zero count copies from the source's current position.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  char buf[65536];
  std::int64_t left = count;
  while (left > 0) {
    const std::int64_t n = std::min<std::int64_t>(left, sizeof buf);
    // A source shorter than count raises EReadError here, after the earlier chunks have already
    // been written.
    source.ReadBuffer(buf, n);
    WriteBuffer(buf, n);
    left -= n;
  }
  return count;
}

std::string TStream::ReadAll() {
  std::string out;
  char buf[65536];
  for (;;) {
    const std::int64_t n = Read(buf, sizeof buf);
    // A short read is still appended; only a read of 0 (or less) ends the loop.
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// ---- TMemoryStream -------------------------------------------------------

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0 || FPosition >= Size()) return 0;
  const std::int64_t n = std::min(count, Size() - FPosition);
  std::memcpy(buffer, FData.data() + FPosition, static_cast<std::size_t>(n));
  FPosition += n;
  return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  // Writing past the end grows the buffer, and resize fills the gap with zero bytes; e.g. size 4,
  // position 8, writing 2 bytes gives size 10 with bytes 4 to 7 zero.
  if (FPosition + count > Size()) FData.resize(static_cast<std::size_t>(FPosition + count));
  std::memcpy(FData.data() + FPosition, buffer, static_cast<std::size_t>(count));
  FPosition += count;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const std::int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? FPosition : Size();
  // Only negative results are clamped; the position may lie past the end until a write.
  FPosition = std::max<std::int64_t>(0, base + offset);
  return FPosition;
}

void TMemoryStream::SetSize(std::int64_t size) {
  FData.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, size)));
  // Shrinking pulls the position back to the new end.
  FPosition = std::min(FPosition, Size());
}

void TMemoryStream::Clear() {
  FData.clear();
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  FData = source.ReadAll();
  FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream& target) {
  target.WriteBuffer(FData.data(), Size());
}

void TMemoryStream::LoadFromFile(const std::string& path) {
  TFileStream file(path, fmOpenRead);
  LoadFromStream(file);
}

void TMemoryStream::SaveToFile(const std::string& path) {
  TFileStream file(path, fmCreate);
  SaveToStream(file);
}

// ---- TFileStream ---------------------------------------------------------

TFileStream::TFileStream(const std::string& path, TFileMode mode)
    : FPath(path), FNativePath(platform::Cp932ToUtf8(path)) {
  // fmOpenWrite and fmOpenReadWrite both use "r+b", which needs an existing file; only fmCreate
  // creates or truncates.
  const char* how = mode == fmCreate ? "w+b" : mode == fmOpenRead ? "rb" : "r+b";
  FFile = std::fopen(FNativePath.c_str(), how);
  if (!FFile) {
    const std::string reason = platform::Utf8ToCp932(std::strerror(errno));
    if (mode == fmCreate) throw EFCreateError(Format(msg::kFileCreateError, {path, reason}));
    throw EFOpenError(Format(msg::kFileOpenError, {path, reason}));
  }
}

TFileStream::~TFileStream() {
  if (FFile) std::fclose(FFile);
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  std::fflush(FFile);  // switching from writing to reading needs a flush
  return static_cast<std::int64_t>(std::fread(buffer, 1, static_cast<std::size_t>(count), FFile));
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  const std::size_t n = std::fwrite(buffer, 1, static_cast<std::size_t>(count), FFile);
  // A failed flush reports 0 bytes, so WriteBuffer raises EWriteError even when fwrite took the
  // data.
  if (std::fflush(FFile) != 0) return 0;
  return static_cast<std::int64_t>(n);
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
  if (std::fseek(FFile, static_cast<long>(offset), whence) != 0) {
    // A refused negative offset from the beginning is clamped to 0 by seeking there; any other
    // failed seek raises.
    if (origin != soBeginning || offset >= 0) throw EStreamError(msg::kStreamRead);
    std::fseek(FFile, 0, SEEK_SET);
  }
  return static_cast<std::int64_t>(std::ftell(FFile));
}

void TFileStream::SetSize(std::int64_t size) {
  // resize_file works on the path, so buffered writes must reach the file first; afterwards the
  // old position is restored, capped at the new size.
  std::fflush(FFile);
  const std::int64_t pos = Position();
  std::error_code ec;
  std::filesystem::resize_file(FNativePath,
                               static_cast<std::uintmax_t>(std::max<std::int64_t>(0, size)), ec);
  if (ec) throw EWriteError(msg::kStreamWrite);
  Seek(std::min(pos, size), soBeginning);
}

}  // namespace dataset
