// What a cursor's record changes keep: the indexes every insert, modify and
// delete maintains (set up once per index layout of the table) and the undo
// log of the operation in progress.
//
// Undo. Every change an operation makes before its commit is logged here:
// each key inserted, deleted or replaced (by index), each record image it
// overwrites, and the data file's slot counters and the record count as they
// were when it began. When a step fails after the first change, the
// operation undoes it: a shared table outside a transaction simply drops its
// caches (they held nothing but this operation's changes) and reads the
// headers again; an exclusive table, or one in a transaction, whose caches
// also hold earlier committed-but-unwritten changes, replays the log
// backwards. Either way the failed operation leaves no key without its
// record and no record without its keys.
//
// Private to the cursor's implementation (cursor_write*.cpp, cursor_blob.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/index/btree.h"
#include "engine/index/keys.h"

namespace rizoda {

// One index a write maintains: slot 0 (when the table has a primary index)
// and the secondary slots.
struct TWriteIndex {
  int Slot = 0;
  std::string Name;  // empty for the primary index
  TKeyContext Keys;
};

class TWriteUndo {
 public:
  // A new operation: the log is emptied and the counters noted.
  void Begin(TDataFile& data, TIndexFile& index);
  void KeyInserted(const TKeyContext& keys, const std::uint8_t* key, std::int32_t value);
  void KeyDeleted(const TKeyContext& keys, const std::uint8_t* key, std::int32_t value);
  void KeyReplaced(const TKeyContext& keys, const std::uint8_t* old_key,
                   const std::uint8_t* new_key, std::int32_t value);
  // The image of slot `record_no` before the operation changes it.
  void Image(std::int32_t record_no, const std::uint8_t* image, std::size_t size);
  // The operation committed: nothing is left to undo.
  void Clear();
  bool Armed() const { return FArmed; }
  // Replays the log backwards in memory: keys, images, slot counters and
  // the record count as they were. False when a step failed (the caller then
  // has nothing better than the state reached).
  bool Undo(TDataFile& data, TIndexFile& index, TDescentPath& path) noexcept;

 private:
  enum class TKind : std::uint8_t { kInserted, kDeleted, kReplaced };
  struct TStep {
    const TKeyContext* Keys;
    TKind Kind;
    std::size_t Old;  // into FBytes
    std::size_t New;
    std::int32_t Value;
  };
  struct TImage {
    std::int32_t RecordNo;
    std::size_t First;
    std::size_t Size;
  };
  std::size_t Save(const std::uint8_t* bytes, std::size_t size);

  bool FArmed = false;
  TDataFile::TSlotState FSlots;
  std::int32_t FActiveRecordCount = 0;
  std::vector<TStep> FSteps;
  std::vector<TImage> FImages;
  std::vector<std::uint8_t> FBytes;
};

struct TDataCursor::TWriteState {
  // The maintained indexes and the descriptor bytes they were set up from.
  std::vector<std::unique_ptr<TWriteIndex>> Indexes;
  std::vector<std::uint8_t> Signature;
  std::vector<std::uint8_t> Scratch;
  // The cursor's current record as it was before the operation.
  std::vector<std::uint8_t> Previous;
  // Sys Text: its key context and the fields it indexes (none: no text
  // index).
  TKeyContext TextKeys;
  std::vector<std::uint16_t> TextFields;
  TDescentPath Path;
  TWriteUndo Undo;
};

}  // namespace rizoda
