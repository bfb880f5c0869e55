// `TBlobBuffer`: one BLOB value held whole in memory for a cursor while it is
// read or edited.
//
// A buffer belongs to one cursor (its owner, which is also the read hook the
// BLOB file asks before reading from disk) and one BLOB field of one record.
// It holds the value's reference as the record stores it (first block, 0 for
// no value, and revision serial), the value, a copy of the value as it was
// read or last written (for cancelling), a modified flag and an open count.
// The value lives only here until WriteValue stores it in the BLOB file.
//
// Typical use by the cursor:
//
//   TBlobBuffer blob(blob_file, cursor, field_no, first_block, serial);
//   blob.ReadValue();                      // 8708: changed by another user
//   blob.SetLength(0); blob.Write(0, bytes);
//   blob.SetSerial(data_file.IssueBlobSerial());
//   blob.WriteValue();                     // under the table write lock
//   ... store blob.FirstBlock() and blob.Serial() in the record's field ...
//
// The BLOB file must outlive the buffer. Not thread-safe; copying is
// meaningless and deleted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/storage/read_hook.h"

namespace rizoda {

class TBlobFile;

class TBlobBuffer {
 public:
  // The largest value a block chain can describe (its length is an int32).
  static constexpr std::size_t kMaxLength = 0x7FFFFFFF;

  TBlobBuffer(TBlobFile& file, TReadHook* owner = nullptr, int field_no = 0,
              std::int32_t first_block = 0, std::int32_t serial = 0);
  TBlobBuffer(const TBlobBuffer&) = delete;
  TBlobBuffer& operator=(const TBlobBuffer&) = delete;

  TBlobFile& File() const { return *FFile; }
  TReadHook* Owner() const { return FOwner; }
  int FieldNo() const { return FFieldNo; }
  // The record the value belongs to (slot number, 0 = a new record).
  std::int32_t RecordNo() const { return FRecordNo; }
  void SetRecordNo(std::int32_t record_no) { FRecordNo = record_no; }

  // The reference as the record stores it.
  std::int32_t FirstBlock() const { return FFirstBlock; }
  std::int32_t Serial() const { return FSerial; }
  // The serial the next WriteValue gives the value's blocks (the cursor
  // issues it from the data file's LastBlobSerial before writing).
  void SetSerial(std::int32_t serial) { FSerial = serial; }
  // Points the buffer at another stored value; the value in memory stays.
  void SetReference(std::int32_t first_block, std::int32_t serial);

  bool Modified() const { return FModified; }
  void SetModified(bool modified) { FModified = modified; }
  int OpenCount() const { return FOpenCount; }
  void AddOpen() { ++FOpenCount; }
  // One open less (never below 0); the opens left.
  int RemoveOpen();

  // --- The value in memory -------------------------------------------------

  std::size_t Length() const { return FValue.size(); }
  std::span<const std::uint8_t> Value() const { return FValue; }
  // The value as read or last written.
  std::span<const std::uint8_t> Original() const { return FOriginal; }
  // Cuts or extends the value to `length` bytes (new bytes zero); modified.
  // 10029 above kMaxLength.
  void SetLength(std::size_t length);
  // Copies up to `count` bytes from `offset` into `target`; the bytes copied
  // (0 at or past the end).
  std::size_t Read(std::size_t offset, std::uint8_t* target, std::size_t count) const;
  // Writes `bytes` at `offset`, extending the value (with zeros up to
  // `offset`) when needed; modified. 10029 when the end passes kMaxLength.
  void Write(std::size_t offset, std::span<const std::uint8_t> bytes);
  // Back to the value as read or last written; not modified.
  void Revert();

  // --- The value in the BLOB file --------------------------------------------

  // Loads the whole value of the reference (empty when the first block is 0),
  // starting again whenever the owner reports that the table changed on the
  // way. Not modified afterwards. 8708 when a block carries another serial
  // than the reference (another user rewrote the value); 8711 when the chain
  // ends early; 8963 for a damaged chain; 9217.
  void ReadValue();
  // Stores the whole value under the buffer's serial: a non-empty value into
  // the reference's chain (reused, extended or shortened), an empty one by
  // freeing the chain (first block 0). Requires the table write lock or
  // exclusive use. Sets the reference's first block; not modified afterwards.
  // The codes of TBlobFile::WriteChain and FreeChain.
  void WriteValue();
  // Frees the stored value's chain (deleting the record): blocks with another
  // serial fail with 8963 unless `repair`. The first block becomes 0; the
  // value in memory stays.
  void FreeValue(bool repair = false);

 private:
  TBlobFile* FFile;
  TReadHook* FOwner;
  int FFieldNo;
  std::int32_t FRecordNo = 0;
  std::int32_t FFirstBlock;
  std::int32_t FSerial;
  bool FModified = false;
  int FOpenCount = 0;
  std::vector<std::uint8_t> FValue;
  std::vector<std::uint8_t> FOriginal;
};

}  // namespace rizoda
