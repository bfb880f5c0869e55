// The lock bytes of a table's three files: the whole locking protocol between
// programs that share a table. Other programs lock the same bytes, so every
// offset and length here is binding.
//
// All locks are byte ranges beyond 4 GB minus 64 KB, far past the end of any
// table file (a file is at most 4,000,000,000 bytes); they never cover data.
// Offsets are 32-bit values: the high 32 bits of every lock offset are 0.
//
//   file   offset                   length  purpose
//   .DAT   0xFFFFFFFF                    1  table write lock of the data file;
//                                           also held for a whole transaction
//   .DAT   0xFFFFFFFE - n                1  lock of record n (n >= 1)
//   .IDX   0xFFFEFFFF                65536  table write lock of the index file
//                                           (covers every read-lock byte)
//   .IDX   0xFFFFFFFF - r                1  read lock, r random in 1..65535
//   .BLB   0xFFFEFFFF                65536  table write lock of the BLOB file
//   .BLB   0xFFFFFFFF - r                1  read lock, r random in 1..65535
//
// A reader holds one random byte of the 65536-byte write range in the index
// file (and in the BLOB file when the table has BLOB fields), so any number of
// readers coexist (two that draw the same byte: one draws again), while a
// writer's range conflicts with every reader and every other writer. Writers
// take the data file's byte first, so two writers never wait for each other
// while holding part of the write lock.
//
// The share-mode emulation of the platform layer locks 2^32, above all of
// these (platform/file_system.h).
#pragma once

#include <cstdint>

#include "engine/storage/blob_file_layout.h"
#include "engine/storage/data_file_layout.h"

namespace rizoda {

// --- Data file (.DAT) ------------------------------------------------------
inline constexpr std::uint64_t kDataWriteLockOffset = 0xFFFFFFFF;
inline constexpr std::uint64_t kDataWriteLockLength = 1;
// The transaction lock is the data file's write byte, held from
// StartTransaction to Commit or Rollback.
inline constexpr std::uint64_t kTransactionLockOffset = kDataWriteLockOffset;
inline constexpr std::uint64_t kTransactionLockLength = kDataWriteLockLength;

inline constexpr std::uint64_t kRecordLockBase = 0xFFFFFFFE;
inline constexpr std::uint64_t kRecordLockLength = 1;
// The byte of record `n` (n >= 1).
constexpr std::uint64_t RecordLockOffset(std::int32_t n) {
  return kRecordLockBase - static_cast<std::uint64_t>(n);
}

// --- Index file (.IDX) and BLOB file (.BLB) -----------------------------------
inline constexpr std::uint64_t kIndexWriteLockOffset = 0xFFFEFFFF;
inline constexpr std::uint64_t kIndexWriteLockLength = 65536;
inline constexpr std::uint64_t kIndexReadLockBase = 0xFFFFFFFF;
inline constexpr std::uint64_t kReadLockLength = 1;

// The read-lock byte for a random draw: r = draw mod 65536, a draw of 0
// counting as 1, so the byte always lies inside the write range. The same
// rule holds for the BLOB file (BlobReadLockByte).
constexpr std::uint16_t ReadLockByte(std::uint32_t draw) {
  return BlobReadLockByte(draw);
}
constexpr std::uint64_t IndexReadLockOffset(std::uint16_t r) {
  return kIndexReadLockBase - r;
}

// Every reader byte lies inside the write range of its file; the BLOB file's
// bytes are the index file's.
static_assert(IndexReadLockOffset(1) == kIndexWriteLockOffset + kIndexWriteLockLength - 1);
static_assert(IndexReadLockOffset(65535) > kIndexWriteLockOffset);
static_assert(kBlobWriteLockOffset == kIndexWriteLockOffset);
static_assert(kBlobWriteLockLength == kIndexWriteLockLength);
static_assert(BlobReadLockOffset(1) == IndexReadLockOffset(1));
// Record bytes never reach the write byte nor fall to 0, and all lie below 2^32.
static_assert(RecordLockOffset(1) < kDataWriteLockOffset);
static_assert(RecordLockOffset(static_cast<std::int32_t>(kMaxRecordSlots)) > 0);
static_assert(kDataWriteLockOffset < 0x100000000ull);

// --- Table-lock retries ----------------------------------------------------------
// A table read, write or transaction lock is tried up to 32,767 times, 3 ms
// apart (about 98 seconds), before the operation fails with 10249.
inline constexpr int kTableLockAttempts = 32767;
inline constexpr int kTableLockRetryMs = 3;

}  // namespace rizoda
