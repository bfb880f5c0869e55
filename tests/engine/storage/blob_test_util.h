// Fixture of the BLOB file tests: a BLOB file of table "BlobTbl" in a fresh
// directory with its own registry, session settings and table state, and
// helpers that store, load and corrupt values by layout constant.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/engine_error.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/blob_file.h"
#include "tests/support/temp_dir.h"

namespace rizoda::blobtest {

// Runs `body` and returns the engine error code it raised (0 for none).
inline int CodeOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const ERIZODAEngineError& e) {
    return e.EngineCode;
  }
  return 0;
}

// Runs `body` and returns the engine error it raised.
inline ERIZODAEngineError Raised(const std::function<void()>& body) {
  try {
    body();
  } catch (const ERIZODAEngineError& e) {
    return e;
  }
  throw std::logic_error("no engine error raised");
}

inline std::string LE32(std::int32_t v) {
  auto u = static_cast<std::uint32_t>(v);
  return std::string{static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF),
                     static_cast<char>((u >> 16) & 0xFF), static_cast<char>((u >> 24) & 0xFF)};
}
inline std::string LE16(std::uint16_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

// `n` bytes that differ from position to position and from seed to seed.
inline std::vector<std::uint8_t> Pattern(std::size_t n, int seed = 1) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + seed * 31 + i / 251);
  return v;
}

class BlobFixture : public ::testing::Test {
 protected:
  BlobFixture() {
    state.TableName = "BlobTbl";
    state.Settings = &settings;
  }

  std::unique_ptr<TBlobFile> Make(std::uint32_t block_size = 512) {
    auto f = std::make_unique<TBlobFile>(name, &state, &list);
    f->SetBlockSize(block_size);
    return f;
  }
  // A new file with its header on disk, open (exclusively, as created).
  std::unique_ptr<TBlobFile> Created(std::uint32_t block_size = 512) {
    auto f = Make(block_size);
    f->Create();
    f->WriteBlobHeader(false);
    return f;
  }
  std::unique_ptr<TBlobFile> Opened(std::uint32_t block_size = 512) {
    auto f = Make(block_size);
    f->Open();
    return f;
  }

  // Stores `value` under `serial` into the reference starting at `first`
  // (0 = new); returns the reference's first block.
  static std::int32_t Store(TBlobFile& f, const std::vector<std::uint8_t>& value,
                            std::int32_t serial, std::int32_t first = 0) {
    TBlobBuffer b(f, nullptr, 1, first, serial);
    b.Write(0, value);
    b.WriteValue();
    return b.FirstBlock();
  }
  static std::vector<std::uint8_t> Load(TBlobFile& f, std::int32_t first, std::int32_t serial,
                                        TReadHook* hook = nullptr) {
    TBlobBuffer b(f, hook, 1, first, serial);
    b.ReadValue();
    return std::vector<std::uint8_t>(b.Value().begin(), b.Value().end());
  }
  // The header fields of block `block_no`: prev, next, used, serial, total.
  static std::vector<std::int32_t> Links(TBlobFile& f, std::int32_t block_no) {
    TBlockPin pin;
    f.GetBlock(nullptr, block_no, pin);
    return {pin->PrevBlock(), pin->NextBlock(), pin->UsedBytes(), pin->Serial(),
            pin->TotalLength()};
  }
  void Patch(std::uint64_t offset, const std::string& bytes) {
    kvltest::PatchFileBytes(name, static_cast<long>(offset), bytes);
  }
  void PatchBlock(std::int32_t block_no, std::size_t field, const std::string& bytes,
                  std::uint32_t block_size = 512) {
    Patch(BlobBlockOffset(block_no, block_size) + field, bytes);
  }

  kvltest::TempDir dir;
  TFileList list;
  TSessionSettings settings;
  TTableState state;
  std::string name = dir.File("T.BLB");
};

}  // namespace rizoda::blobtest
