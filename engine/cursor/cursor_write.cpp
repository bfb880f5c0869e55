// Record insert, modify and delete: the checks made before anything is
// written, the locks around a write, every index (Sys Deleted and Sys Text
// included) and the BLOB file kept in step, the commit, and where the cursor
// stands afterwards.
//
// Order of one write by a shared cursor:
//
//   checks (read-only, values) -> BeginWrite (table write lock; resynchronise
//   when another program changed the table) -> LockRecord -> unique checks
//   -> first change ... last change -> CommitWrite (flush, counters + 1)
//   -> reposition -> UnlockRecord -> EndWrite
//
// Every limit that can be checked is checked before the first change. When
// a later step fails, the change is undone before the error propagates
// (record_writer.h), the record lock and the write lock are released
// and the selected index is kept: the files hold exactly what the last
// successful operation committed.
//
// Edit cycle (the dataset drives it):
//
//   pessimistic:  edit start (lock the record; 8708 when it changed)
//                   -> ModifyRecord (unlocks)  |  CancelModify (unlocks)
//   optimistic:   edit start (8708 when it changed, no lock)
//                   -> ModifyRecord (locks for the write only; 8708 and
//                      PostRefused when changed meanwhile, until CancelModify)
#include <algorithm>
#include <cstring>
#include <exception>

#include "base/engine_error.h"
#include "engine/cursor/cursor_write_state.h"
#include "engine/cursor/write_scopes.h"
#include "engine/storage/record_image.h"
#include "engine/table/data_directory.h"

namespace rizoda {

namespace {

// The RowId IssueRowId will hand out next.
std::int32_t NextRowId(std::int32_t last) {
  return last == INT32_MAX ? 1 : last + 1;
}

}  // namespace

// --- Steps shared by the write operations ---------------------------------------------

bool TDataCursor::LockProtocolOptimistic() const {
  return FTable->State().S().LockProtocol == lpOptimistic;
}

void TDataCursor::RequireWritable() const {
  RequireOpen();
  if (FReadOnly) Raise(RIZODA_OSEACCES);
}

// The record a modify or delete is meant for. It needs a record under the
// cursor (not nowhere, not a crack), and one that is still there: when the
// write's change check moved the cursor to a neighbour because the record was
// deleted or re-keyed by someone else, the change must not land on the
// neighbour.
std::int32_t TDataCursor::RecordToChange() const {
  if (FPos.AtBOF() || FPos.AtEOF() || CurrentRecordNo() == 0) Raise(RIZODA_NOCURRREC);
  if (FPos.Gap() != 0) Raise(RIZODA_KEYORRECDELETED);
  return CurrentRecordNo();
}

void TDataCursor::BeginWrite() {
  RequireOpen();
  if (FExclusive || FNoLocking) {
    // An exclusive table changes only through this program's cursors; a
    // sibling's write is noticed by its counters.
    CheckForChanges();
    return;
  }
  const bool changed = FTable->LockWrite();
  if (changed || FTable->Counters() != FChangeSnapshot) {
    try {
      Resynchronize();
    } catch (...) {
      EndWrite();
      throw;
    }
  }
}

void TDataCursor::EndWrite() {
  if (FExclusive || FNoLocking || FTable == nullptr) return;
  FTable->UnlockWrite();
}

void TDataCursor::LockRecord(std::int32_t record_no) {
  RequireOpen();
  if (FExclusive || FNoLocking) return;
  std::array<std::uint8_t, kMaxKeySize> bookmark{};
  GetBookmark(bookmark.data());
  if (record_no == 0) record_no = CurrentRecordNo();
  const std::int32_t held_before = FLockedRecord;
  const bool changed = FTable->CursorLockRecord(record_no);
  FLockedRecord = record_no;
  if (changed || FTable->Counters() != FChangeSnapshot) {
    // A lock whose caller learns only of the failure must not stay behind:
    // nobody would release it before the cursor closes.
    try {
      FChangeSnapshot = FTable->Counters();
      Recount();
      GotoBookmark(bookmark.data(), true, true);
    } catch (...) {
      FLockedRecord = held_before;
      try {
        FTable->CursorUnlockRecord(record_no);
      } catch (...) {  // the resynchronisation's error is the one to report
      }
      throw;
    }
  }
}

// Record 0 is the record this cursor holds locked (the one its edit
// started on), else the current record.
void TDataCursor::UnlockRecord(std::int32_t record_no) {
  RequireOpen();
  if (FExclusive || FNoLocking) return;
  if (record_no == 0) record_no = FLockedRecord != 0 ? FLockedRecord : CurrentRecordNo();
  if (record_no == FLockedRecord) FLockedRecord = 0;
  FTable->CursorUnlockRecord(record_no);
}

void TDataCursor::CommitWrite(bool blob_changed, bool index_changed, bool data_changed) {
  if (FExclusive) {
    FTable->MarkChanged(data_changed, index_changed, blob_changed);
  } else {
    FTable->FlushBuffers(false, data_changed, false, blob_changed, index_changed);
  }
  FChangeSnapshot = FTable->Counters();
}

// Range bounds after a write without rebuilding the bitmaps: the write
// updates them record by record.
void TDataCursor::RecountBounds() {
  if (!FVisible.BitmapMode()) {
    Recount();
    return;
  }
  TVisibleSet::TModeOff off(FVisible);
  Recount();
}

// The cursor onto `record` (just written) or, when it is gone, the record
// that follows it: its key sought, nearest, restoring a crack; in physical
// order its record number.
void TDataCursor::RepositionAfterWrite(const std::uint8_t* record, std::int32_t record_no) {
  const bool was_bof = FPos.OnBOFCrack();
  const bool was_eof = FPos.OnEOFCrack();
  if (PhysicalOrder()) {
    FPos.SettleOnKey();
    PhysicalGoto(record_no);
    RestoreCrack(was_bof, was_eof);
  } else {
    std::array<std::uint8_t, kMaxKeySize> key;
    if (BuildKey(record, key.data())) {
      Seek(key.data(), true, true);
    } else {
      GoFirstVisible();
    }
  }
  LoadRecord(TDir::kForward);
}

// An insert checks every limit before its first change: the slot (9479 as
// the data file would raise it) and room for the pages the key insertions
// may append to the index file.
void TDataCursor::CheckRoomForInsert(std::int32_t slot) {
  TDataFile& data = FTable->DataFile();
  if (slot == data.NextRecordNo()) {
    const std::uint64_t end =
        data.DataOffset() + static_cast<std::uint64_t>(slot) * data.RecordSize();
    if (slot > kMaxRecordSlots || end > static_cast<std::uint64_t>(kMaxDataFileBytes)) {
      Raise(RIZODA_TABLEFULL);
    }
  }
  // A key insertion splits at most one page per level.
  const std::int64_t pages =
      static_cast<std::int64_t>(WriteState().Indexes().size() + 2) * TDescentPath::kMaxLevels;
  const std::int64_t next = FTable->IndexFile().NextPageNo();
  if (next + pages > kMaxIndexPages ||
      (next + pages) * static_cast<std::int64_t>(kIndexPageSize) > kMaxIndexFileBytes) {
    Raise(RIZODA_TABLEFULL);
  }
}

// --- The skeleton of the three writes ---------------------------------------------------

TWriteLockScope::TWriteLockScope(TDataCursor& cursor) : FCursor(cursor) {
  cursor.BeginWrite();
}

TWriteLockScope::~TWriteLockScope() {
  if (!FHeld) return;
  try {
    FCursor.EndWrite();
  } catch (...) {  // an error already on its way is the one to report
  }
}

void TWriteLockScope::Release(TFirstFailure& failure) noexcept {
  FHeld = false;
  failure.Try([&] { FCursor.EndWrite(); });
}

TRecordLockScope::~TRecordLockScope() {
  TFirstFailure ignored;
  Release(ignored);
}

void TRecordLockScope::Take(std::int32_t record_no) {
  FCursor.LockRecord(record_no);
  FRecordNo = record_no;
  FHeld = !FCursor.Exclusive() && !FCursor.NoLocking();
}

void TRecordLockScope::Adopt(std::int32_t record_no) noexcept {
  FRecordNo = record_no;
  FHeld = true;
}

void TRecordLockScope::Release(TFirstFailure& failure) noexcept {
  if (!FHeld) return;
  FHeld = false;
  if (FCursor.LockedRecord() != FRecordNo) return;
  failure.Try([&] { FCursor.UnlockRecord(FRecordNo); });
}

// `change` makes the write under the write lock, taking the record lock
// through the scope it is given, and sets `committed` once the files hold
// the change. When it fails, the change is undone and `restore` puts the
// cursor's record back as it was. `settle(committed)` then recounts and
// finds the cursor's place; its failure is reported only for a write that
// did not commit: a committed record reported as failed would be posted
// again. The cursor finds its key again at its next move.
template <typename Change, typename Restore, typename Settle>
void TDataCursor::RunWrite(Change&& change, Restore&& restore, Settle&& settle) {
  TWriteLockScope write(*this);
  TRecordLockScope record(*this);
  TFirstFailure failure;
  bool committed = false;
  try {
    change(record, committed);
  } catch (...) {
    failure.Keep();
    UndoWrite();
    restore();
  }
  try {
    settle(committed);
  } catch (...) {
    if (!committed) failure.Keep();
  }
  record.Release(failure);
  write.Release(failure);
  failure.Rethrow();
}

// --- Insert -------------------------------------------------------------------------------

void TDataCursor::InsertRecord(std::uint8_t* buffer, bool reposition) {
  RequireWritable();
  ValidateRecord(buffer);
  if (FBulk) {
    AppendLoadedRecord(buffer);
    return;
  }
  TRecordWriter& w = WriteState();
  std::vector<std::uint8_t>& previous = w.Previous();
  previous.clear();
  std::int32_t n = 0;
  TOrderCarry carry;
  RunWrite(
      [&](TRecordLockScope& record_lock, bool& committed) {
        // Taken under the write lock: the change check may have moved the
        // cursor.
        previous.assign(FCurrentRecord->Image(), FCurrentRecord->Image() + FRecordSize);
        TDataFile& data = FTable->DataFile();
        TIndexFile& index = FTable->IndexFile();
        PrepareWriteIndexes();
        n = data.NextFreeSlot();
        CheckRoomForInsert(n);
        // A reused slot is read (and checked) before anything changes.
        TRecordPin slot;
        if (n != data.NextRecordNo()) data.GetRecord(nullptr, n, slot);
        record_lock.Take(n);
        if (!FKeepRowIds) SetRecordRowId(buffer, NextRowId(data.LastAutoInc()));
        SetRecordStatus(buffer, kSlotActive);
        UniqueChecks(buffer, nullptr);
        carry = CaptureVisibleOrder(nullptr, n);

        BeginUndo();
        std::array<std::uint8_t, kMaxKeySize> key;
        for (const auto& entry : w.Indexes()) {
          entry->Keys.BuildKey(buffer, key.data());
          w.Undo().KeyInserted(entry->Keys, key.data(), n);
          TBTree(index, entry->Keys, nullptr, entry->Path).InsertKey(key.data(), n);
        }

        const bool appended = n == data.NextRecordNo();
        slot.Release();
        TRecordPin pin;
        data.AllocateSlot(nullptr, pin);
        if (pin->RecordNo() != n) {
          data.RaiseCorrupt(RIZODA_FILECORRUPT,
                            "free-slot chain gave slot " + std::to_string(pin->RecordNo()) +
                                " where this slot was checked",
                            data.RecordPlace(n));
        }
        std::uint8_t* image = pin->Image();
        std::array<std::uint8_t, kMaxKeySize> old_key;
        if (!appended) {
          w.Undo().Image(n, image, pin->Size());
          TKeyContext::BuildDeletedKey(image, old_key.data());
        }
        FillNewRecordImage(data, pin, n, buffer, FRecordSize, FKeepRowIds);
        const std::size_t physical = data.RecordSize();
        TKeyContext::BuildDeletedKey(image, key.data());
        TBTree sys(index, FDeletedKeys, nullptr, w.DeletedPath());
        if (appended) {
          w.Undo().KeyInserted(FDeletedKeys, key.data(), n);
          sys.InsertKey(key.data(), n);
        } else {
          w.Undo().KeyReplaced(FDeletedKeys, old_key.data(), key.data(), n);
          sys.ReplaceKey(old_key.data(), key.data(), n);
        }
        index.IncActiveRecordCount();
        AddTextWords(buffer, n);
        bool blob_changed = false;
        if (data.BlobFieldCount() > 0) blob_changed = WriteRecordBlobs(buffer, image, n, 0);
        pin->MarkDirty();
        std::memcpy(FCurrentRecord->Image(), image, physical);
        if (FRecordSize > physical) {
          std::memcpy(FCurrentRecord->Image() + physical, buffer + physical,
                      FRecordSize - physical);
        }
        pin.Release();
        CommitWrite(blob_changed, true, true);
        w.Undo().Clear();
        committed = true;
      },
      [&] {
        if (!previous.empty()) std::memcpy(FCurrentRecord->Image(), previous.data(), FRecordSize);
      },
      [&](bool committed) {
        RecountBounds();
        if (committed) {
          UpdateBitmapsForRecord(n, FCurrentRecord->Image());
          CarryVisibleOrder(carry, nullptr, FCurrentRecord->Image(), n);
          if (reposition) RepositionAfterWrite(FCurrentRecord->Image(), n);
        } else if (reposition && !Nowhere()) {
          RepositionAfterWrite(FCurrentRecord->Image(), CurrentRecordNo());
        }
      });
}

// --- Modify -------------------------------------------------------------------------------

void TDataCursor::ModifyRecord(std::uint8_t* buffer, bool unlock_after, bool reposition) {
  RequireWritable();
  ValidateRecord(buffer);
  const bool optimistic = LockProtocolOptimistic();
  std::vector<std::uint8_t> before;
  if (optimistic) before.assign(FCurrentRecord->Image(), FCurrentRecord->Image() + FRecordSize);
  TRecordWriter& w = WriteState();
  std::int32_t n = 0;
  std::vector<std::uint8_t> previous;
  TOrderCarry carry;
  RunWrite(
      [&](TRecordLockScope& record_lock, bool& committed) {
        TDataFile& data = FTable->DataFile();
        TIndexFile& index = FTable->IndexFile();
        n = RecordToChange();
        if (!FExclusive && !FNoLocking) {
          if (optimistic) {
            if (FPostRefused ||
                std::memcmp(FCurrentRecord->Image(), before.data(), FRecordSize) != 0) {
              FPostRefused = true;
              Raise(RIZODA_KEYORRECDELETED);
            }
          }
          // Pessimistic edits hold the lock since their start; a modify
          // without one takes it for the write, so it never overwrites a
          // record another program is editing.
          if (FLockedRecord != n) {
            record_lock.Take(n);
            if (CurrentRecordNo() != n) Raise(RIZODA_KEYORRECDELETED);
          }
        }
        if (FKeepRowIds) {
          if (RecordRowId(buffer) > data.LastAutoInc()) data.RaiseLastAutoInc(RecordRowId(buffer));
        } else {
          SetRecordRowId(buffer, RecordRowId(FCurrentRecord->Image()));
        }
        PrepareWriteIndexes();
        previous.assign(FCurrentRecord->Image(), FCurrentRecord->Image() + FRecordSize);
        const std::uint8_t* old_record = previous.data();
        SetRecordStatus(buffer, kSlotActive);
        SetRecordLink(buffer, n);
        UniqueChecks(buffer, old_record);
        carry = CaptureVisibleOrder(old_record, n);

        BeginUndo();
        bool index_changed = false;
        std::array<std::uint8_t, kMaxKeySize> key;
        std::array<std::uint8_t, kMaxKeySize> old_key;
        for (const auto& entry : w.Indexes()) {
          entry->Keys.BuildKey(buffer, key.data());
          entry->Keys.BuildKey(old_record, old_key.data());
          if (std::memcmp(key.data(), old_key.data(), entry->Keys.KeySize()) == 0) continue;
          w.Undo().KeyReplaced(entry->Keys, old_key.data(), key.data(), n);
          TBTree(index, entry->Keys, nullptr, w.Path()).ReplaceKey(old_key.data(), key.data(), n);
          index_changed = true;
        }
        if (FKeepRowIds && RecordRowId(buffer) != RecordRowId(old_record)) {
          TKeyContext::BuildDeletedKey(buffer, key.data());
          TKeyContext::BuildDeletedKey(old_record, old_key.data());
          w.Undo().KeyReplaced(FDeletedKeys, old_key.data(), key.data(), n);
          TBTree(index, FDeletedKeys, nullptr, w.Path()).ReplaceKey(old_key.data(), key.data(), n);
          index_changed = true;
        }
        if (ReplaceTextWords(old_record, buffer, n)) index_changed = true;

        TRecordPin pin;
        data.GetRecord(nullptr, n, pin);
        std::uint8_t* image = pin->Image();
        w.Undo().Image(n, image, pin->Size());
        const std::size_t physical = data.RecordSize();
        std::vector<std::uint8_t> updated(image, image + physical);
        std::memcpy(updated.data() + rec::kFirstField, buffer + rec::kFirstField,
                    FieldBytesOf(physical, FRecordSize));
        SetRecordRowId(updated.data(), RecordRowId(buffer));
        bool blob_changed = false;
        if (data.BlobFieldCount() > 0) {
          blob_changed = WriteRecordBlobs(buffer, updated.data(), n, n);
        }
        std::memcpy(image, updated.data(), physical);
        pin->MarkDirty();
        pin.Release();
        std::memcpy(FCurrentRecord->Image(), updated.data(), physical);
        if (FRecordSize > physical) {
          std::memcpy(FCurrentRecord->Image() + physical, buffer + physical,
                      FRecordSize - physical);
        }
        CommitWrite(blob_changed, index_changed, true);
        w.Undo().Clear();
        committed = true;
        // The edit's own lock ends with its post.
        if (unlock_after && !optimistic && FLockedRecord == n && !record_lock.Held()) {
          UnlockRecord(n);
        }
      },
      [&] {
        if (!previous.empty()) std::memcpy(FCurrentRecord->Image(), previous.data(), FRecordSize);
      },
      [&](bool committed) {
        RecountBounds();
        if (n != 0) UpdateBitmapsForRecord(n, FCurrentRecord->Image());
        if (committed) CarryVisibleOrder(carry, previous.data(), FCurrentRecord->Image(), n);
        if (reposition && !Nowhere()) {
          RepositionAfterWrite(FCurrentRecord->Image(), n != 0 ? n : CurrentRecordNo());
        }
      });
}

// --- Delete -------------------------------------------------------------------------------

void TDataCursor::DeleteRecord(std::uint8_t* buffer, bool reposition) {
  RequireWritable();
  TRecordWriter& w = WriteState();
  std::int32_t n = 0;
  std::vector<std::uint8_t> gone;
  TOrderCarry carry;
  RunWrite(
      [&](TRecordLockScope& record_lock, bool& committed) {
        TDataFile& data = FTable->DataFile();
        TIndexFile& index = FTable->IndexFile();
        n = RecordToChange();
        if (!FExclusive && !FNoLocking && FTable->CursorLocks().Contains(n)) {
          if (FLockedRecord != n) Raise(RIZODA_RECLOCKFAILED);
          // This cursor's own edit of the record: its BLOB buffers go.
          if (data.BlobFieldCount() > 0) FreeBlobs();
        } else {
          if (!FExclusive && buffer != nullptr &&
              std::memcmp(FCurrentRecord->Image(), buffer, FRecordSize) != 0) {
            Raise(RIZODA_KEYORRECDELETED);
          }
          record_lock.Take(n);
          if (CurrentRecordNo() != n) Raise(RIZODA_KEYORRECDELETED);
        }
        PrepareWriteIndexes();
        gone.assign(FCurrentRecord->Image(), FCurrentRecord->Image() + FRecordSize);
        const std::uint8_t* record = gone.data();
        carry = CaptureVisibleOrder(record, n);

        BeginUndo();
        std::array<std::uint8_t, kMaxKeySize> key;
        std::array<std::uint8_t, kMaxKeySize> old_key;
        for (const auto& entry : w.Indexes()) {
          entry->Keys.BuildKey(record, key.data());
          w.Undo().KeyDeleted(entry->Keys, key.data(), n);
          TBTree(index, entry->Keys, nullptr, w.Path()).DeleteKey(key.data());
        }
        TKeyContext::BuildDeletedKey(record, old_key.data());
        std::memcpy(key.data(), old_key.data(), kSysDeletedKeySize);
        key[0] = kSlotDeleted;
        w.Undo().KeyReplaced(FDeletedKeys, old_key.data(), key.data(), n);
        TBTree(index, FDeletedKeys, nullptr, w.Path()).ReplaceKey(old_key.data(), key.data(), n);
        index.DecActiveRecordCount();
        RemoveTextWords(record, n);
        bool blob_changed = false;
        if (data.BlobFieldCount() > 0) {
          FreeRecordBlobs(record, n);
          blob_changed = true;
        }
        TRecordPin pin;
        data.GetRecord(nullptr, n, pin);
        w.Undo().Image(n, pin->Image(), pin->Size());
        data.FreeSlot(*pin);
        std::memcpy(FCurrentRecord->Image(), pin->Image(),
                    std::min<std::size_t>(pin->Size(), FRecordSize));
        pin.Release();
        CommitWrite(blob_changed, true, true);
        w.Undo().Clear();
        committed = true;
        // The edit's lock on the record ends with it.
        if (FLockedRecord == n) record_lock.Adopt(n);
      },
      [&] {
        if (!gone.empty()) std::memcpy(FCurrentRecord->Image(), gone.data(), FRecordSize);
      },
      [&](bool committed) {
        RecountBounds();
        if (committed) {
          RemoveRecordFromBitmaps(n);
          CarryVisibleOrder(carry, gone.data(), nullptr, n);
          if (reposition) RepositionAfterWrite(gone.data(), n);
        } else if (reposition && !Nowhere()) {
          RepositionAfterWrite(FCurrentRecord->Image(), CurrentRecordNo());
        }
      });
}

// --- Edit start and cancel ------------------------------------------------------------------

// GetCurrentRecord with lock: after the operation's change check. A crack or
// no position is left to the status of GetCurrentRecord.
void TDataCursor::EditStart(std::uint8_t* buffer) {
  if (Nowhere() || FPos.AtBOF() || FPos.AtEOF()) return;
  LoadRecord(TDir::kForward);
  auto differs = [&] {
    return buffer != nullptr && std::memcmp(FCurrentRecord->Image(), buffer, FRecordSize) != 0;
  };
  if (LockProtocolOptimistic()) {
    FPostRefused = false;
    if (differs()) Raise(RIZODA_KEYORRECDELETED);
    return;
  }
  if (FExclusive || FNoLocking) {
    if (differs()) Raise(RIZODA_KEYORRECDELETED);
    return;
  }
  const std::int32_t n = CurrentRecordNo();
  LockRecord(n);
  if (CurrentRecordNo() != n || differs()) {
    UnlockRecord(n);
    Raise(RIZODA_KEYORRECDELETED);
  }
}

void TDataCursor::CancelModify() {
  RequireOpen();
  if (LockProtocolOptimistic()) {
    FPostRefused = false;
    return;
  }
  if (FLockedRecord != 0) UnlockRecord(FLockedRecord);
}

}  // namespace rizoda
