// The scratch buffers of the file handlers. A buffer grows to the size asked
// for, rounded up to its granularity (4096 bytes for read and write buffers,
// 64 for record buffers); growing zero-fills the whole buffer (what it held is
// not kept); asking for less keeps the buffer as it is; asking for 0 frees it.
//
// A buffer belongs to one handler and is not thread-safe. Pointers into it
// stay valid until the next Reserve that grows it, or Release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace rizoda {

inline constexpr std::size_t kFileBufferGranularity = 4096;
inline constexpr std::size_t kRecordBufferGranularity = 64;

class TIoBuffer {
 public:
  explicit TIoBuffer(std::size_t granularity = kFileBufferGranularity)
      : FGranularity(granularity == 0 ? 1 : granularity) {}
  TIoBuffer(const TIoBuffer&) = delete;
  TIoBuffer& operator=(const TIoBuffer&) = delete;
  TIoBuffer(TIoBuffer&&) noexcept = default;
  TIoBuffer& operator=(TIoBuffer&&) noexcept = default;

  // Makes the buffer hold at least `size` bytes (see above) and returns it;
  // nullptr after Reserve(0). Throws std::bad_alloc when memory runs out.
  std::uint8_t* Reserve(std::size_t size) {
    if (size == 0) {
      Release();
    } else if (size > FCapacity) {
      if (size > SIZE_MAX - FGranularity) throw std::bad_alloc();
      std::size_t capacity = (size + FGranularity - 1) / FGranularity * FGranularity;
      FData = std::make_unique<std::uint8_t[]>(capacity);  // value-initialised: zero
      FCapacity = capacity;
    }
    return FData.get();
  }

  void Release() {
    FData.reset();
    FCapacity = 0;
  }

  std::uint8_t* Data() { return FData.get(); }
  const std::uint8_t* Data() const { return FData.get(); }
  std::size_t Capacity() const { return FCapacity; }
  std::size_t Granularity() const { return FGranularity; }

 private:
  std::size_t FGranularity;
  std::size_t FCapacity = 0;
  std::unique_ptr<std::uint8_t[]> FData;
};

}  // namespace rizoda
