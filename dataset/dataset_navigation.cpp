// TDataSet: the buffer window and moving through the records.
//
// Window invariants (checked in debug builds by CheckWindow):
//   FBuffers.size() == FBufferCount + 1 while open (the last one spare);
//   0 <= FRecordCount <= FBufferCount;
//   FRecordCount == 0 or 0 <= FActiveRecord < FRecordCount;
//   buffers 0 .. FRecordCount-1 hold consecutive records in order;
//   FCurrentRecord is the buffer whose record the cursor sits on, or -1.
// Reads always go into FBuffers[FRecordCount], the first buffer not holding a
// record (the spare when the window is full).
#include <algorithm>
#include <cassert>

#include "dataset/data_source.h"
#include "base/database_error.h"
#include "dataset/dataset.h"
#include "dataset/db_messages.h"

namespace dataset {

namespace {

#ifdef KVL_DEBUG
// In debug builds, checks the window fields against the rules in the header comment after each
// step that reshapes the window.
#define CHECK_WINDOW() \
  CheckWindowInvariants(FBuffers.size(), FBufferCount, FRecordCount, FActiveRecord)
// A buffer count of zero is accepted because a closed dataset holds no buffers at all. The void
// casts keep the parameters used when NDEBUG removes the asserts.
void CheckWindowInvariants(std::size_t buffers, int count, int records, int active) {
  assert(buffers == 0 || buffers == static_cast<std::size_t>(count) + 1);
  assert(records >= 0 && records <= count);
  assert(records == 0 || (active >= 0 && active < records));
  (void)buffers, (void)count, (void)records, (void)active;
}
#else
// Expands to an empty expression, so `CHECK_WINDOW();` stays a valid statement in release builds.
#define CHECK_WINDOW() ((void)0)
#endif

}  // namespace

// Frees everything first, so the window starts empty, then allocates count + 1 buffers. The extra
// buffer is the spare read target. For example, count 3 gives four buffers and FBufferCount 3.
void TDataSet::AllocateBuffers(int count) {
  FreeAllBuffers();
  FBuffers.reserve(static_cast<std::size_t>(count) + 1);
  for (int i = 0; i <= count; ++i) FBuffers.push_back(AllocRecordBuffer());
  FBufferCount = count;
}

// Releases every window buffer and the scratch buffer, then resets the window to empty with no
// current record. Afterwards the buffer vector is empty, which CheckWindowInvariants accepts.
void TDataSet::FreeAllBuffers() {
  for (TRecordBuffer& buffer : FBuffers) FreeRecordBuffer(buffer);
  FBuffers.clear();
  if (FScratchBuffer) FreeRecordBuffer(FScratchBuffer);
  FScratchBuffer = nullptr;
  FScratchPosition = 0;
  FBufferCount = 0;
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
}

// Keeps the buffers allocated and only empties the window. Setting both BOF and EOF marks the
// state of an empty result.
void TDataSet::ClearBuffers() {
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
  FBOF = true;
  FEOF = true;
}

// Callers must already have read a record into FBuffers[0]. With an empty window,
// FBuffers[FRecordCount] is that buffer, so it becomes the single record and also the cursor's
// record.
void TDataSet::ActivateBuffers() {
  FRecordCount = 1;
  FActiveRecord = 0;
  FCurrentRecord = 0;
  FBOF = false;
  FEOF = false;
}

void TDataSet::UpdateBufferCount() {
  // While destroying, the descendant part is gone: no protocol calls.
  if (Destroying() || FBuffers.empty() || !IsCursorOpen()) return;
  // Takes the largest BufferCount of any link of any data source, with a floor of 1. For example,
  // links asking for 1, 10 and 3 give a window of 10.
  int wanted = 1;
  for (TDataSource* source : FDataSources)
    for (TDataLink* link : source->FDataLinks) wanted = std::max(wanted, link->BufferCount());
  SetBufferCount(wanted);
}

void TDataSet::SetBufferCount(int count) {
  if (count == FBufferCount) return;
  // Growing appends buffers until there are count + 1. It then fills forward and, if the data runs
  // out, fills backward.
  if (count > FBufferCount) {
    while (static_cast<int>(FBuffers.size()) < count + 1) FBuffers.push_back(AllocRecordBuffer());
    FBufferCount = count;
    // While a record is being inserted, the window is only enlarged and not refilled.
    if (FRecordCount > 0 && FState != dsInsert) {
      const int old_records = FRecordCount;
      const int old_active = FActiveRecord;
      GetNextRecords();
      GetPriorRecords();
      // Records added in front move the links' view of the window.
      const int shift = FActiveRecord - old_active;
      for (TDataSource* source : FDataSources)
        for (TDataLink* link : source->FDataLinks) link->FFirstRecord += shift;
      if (FRecordCount != old_records) DataEvent(deDataSetChange);
    }
  } else {
    // Drop records from the front while the active record would fall out.
    const int drop = std::max(0, FActiveRecord - count + 1);
    if (drop > 0) {
      // Rotating moves the dropped buffers behind the kept records instead of freeing them, so
      // every buffer stays owned by the vector.
      std::rotate(FBuffers.begin(), FBuffers.begin() + drop, FBuffers.begin() + FRecordCount);
      FRecordCount -= drop;
      FActiveRecord -= drop;
      for (TDataSource* source : FDataSources)
        for (TDataLink* link : source->FDataLinks)
          link->FFirstRecord = std::max(0, link->FFirstRecord - drop);
    }
    FRecordCount = std::min(FRecordCount, count);
    // The surplus buffers are freed from the back. Any buffer that no longer holds a record can be
    // reused, so it does not matter which ones go.
    while (static_cast<int>(FBuffers.size()) > count + 1) {
      FreeRecordBuffer(FBuffers.back());
      FBuffers.pop_back();
    }
    FBufferCount = count;
    // The cursor's buffer index may no longer exist or match. Setting -1 makes the next
    // SetCurrentRecord reposition instead of returning early.
    FCurrentRecord = -1;
    ++FCursorMoves;
  }
  CHECK_WINDOW();
}

TGetResult TDataSet::ReadRecord(TRecordBuffer buffer, TGetMode mode, bool do_check) {
  // Every read counts as a cursor move. The read itself and do_check go to the descendant's
  // GetRecord.
  ++FCursorMoves;
  return GetRecord(buffer, mode, do_check);
}

void TDataSet::SetCurrentRecord(int index) {
  // The early return trusts FCurrentRecord, so any code that moves the underlying cursor behind
  // the window's back must set it to -1. The index must be a buffer that holds a record.
  if (FCurrentRecord == index) return;
  TRecordBuffer buffer = FBuffers[static_cast<std::size_t>(index)];
  // The buffer's bookmark flag chooses how to reach it. Records and inserted records go by the
  // buffer's bookmark, while the BOF and EOF cracks go to the first or last position.
  switch (GetBookmarkFlag(buffer)) {
    case bfCurrent:
    case bfInserted:
      InternalSetToRecord(buffer);
      break;
    case bfBOF:
      InternalFirst();
      break;
    case bfEOF:
      InternalLast();
      break;
  }
  ++FCursorMoves;
  FCurrentRecord = index;
}

void TDataSet::UpdateCursorPos() {
  // Does nothing on an empty window, because there is no buffer to position on.
  if (FRecordCount > 0) SetCurrentRecord(FActiveRecord);
}

bool TDataSet::GetNextRecord() {
  TGetMode mode = gmNext;
  if (FRecordCount > 0) {
    // The next record is read relative to the last record in the window, so the cursor must sit
    // there first.
    SetCurrentRecord(FRecordCount - 1);
    // The cursor of an inserted buffer sits on the record that will follow it.
    if (GetBookmarkFlag(FBuffers[static_cast<std::size_t>(FRecordCount - 1)]) == bfInserted)
      mode = gmCurrent;
  }
  // On failure the window is left unchanged and false is returned.
  if (ReadRecord(FBuffers[static_cast<std::size_t>(FRecordCount)], mode, true) != grOK) {
    CursorPosChanged();
    return false;
  }
  if (FRecordCount == 0) {
    ActivateBuffers();
  } else if (FRecordCount < FBufferCount) {
    ++FRecordCount;
  } else {
    // Full window: the first record leaves, every buffer moves down one.
    std::rotate(FBuffers.begin(), FBuffers.begin() + 1, FBuffers.end());
    --FActiveRecord;
  }
  FCurrentRecord = FRecordCount - 1;
  return true;
}

bool TDataSet::GetPriorRecord() {
  // The prior record is read relative to the first buffer in the window.
  if (FRecordCount > 0) SetCurrentRecord(0);
  if (ReadRecord(FBuffers[static_cast<std::size_t>(FRecordCount)], gmPrior, true) != grOK) {
    CursorPosChanged();
    return false;
  }
  if (FRecordCount == 0) {
    ActivateBuffers();
  } else {
    // The new record goes in front; with a full window the last one leaves.
    std::rotate(FBuffers.begin(), FBuffers.begin() + FRecordCount,
                FBuffers.begin() + FRecordCount + 1);
    if (FRecordCount < FBufferCount) ++FRecordCount;
    ++FActiveRecord;
  }
  FCurrentRecord = 0;
  return true;
}

// Fills until the window is full or the data ends, and returns how many records were added. A
// window that is already full adds nothing.
int TDataSet::GetNextRecords() {
  int n = 0;
  while (FRecordCount < FBufferCount && GetNextRecord()) ++n;
  return n;
}

int TDataSet::GetPriorRecords() {
  int n = 0;
  while (FRecordCount < FBufferCount && GetPriorRecord()) ++n;
  return n;
}

// After InternalFirst, reading forward from the start leaves the active record at index 0. BOF is
// always set, and EOF is set only when no record was read.
void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalFirst();
    CursorPosChanged();
    GetNextRecords();
  } catch (...) {
    FBOF = true;
    FEOF = FRecordCount == 0;
    DataEvent(deDataSetChange);
    throw;
  }
  FBOF = true;
  FEOF = FRecordCount == 0;
  DataEvent(deDataSetChange);
  DoAfterScroll();
}

// The first read activates the last record, and each prior read shifts FActiveRecord up one. With
// three buffers the window ends as [n-2, n-1, n] with active index 2, the last record.
void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalLast();
    CursorPosChanged();
    GetPriorRecords();
  } catch (...) {
    FEOF = true;
    FBOF = FRecordCount == 0;
    DataEvent(deDataSetChange);
    throw;
  }
  FEOF = true;
  FBOF = FRecordCount == 0;
  DataEvent(deDataSetChange);
  DoAfterScroll();
}

// Returns the signed number of records actually moved, which is short of the distance when BOF or
// EOF is hit. DoBeforeScroll runs even when nothing moves, for example with distance 0 or when
// already at the end in that direction.
int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int moved = 0;
  DoBeforeScroll();
  if ((distance > 0 && !FEOF) || (distance < 0 && !FBOF)) {
    FBOF = false;
    FEOF = false;
    const int old_records = FRecordCount;
    int scroll = 0;  // how far the records moved within the buffers
    // A window that grew needs a full change event. Otherwise, only a scroll event carrying how
    // far the records moved is sent.
    auto notify = [&] {
      if (FRecordCount != old_records)
        DataEvent(deDataSetChange);
      else
        DataEvent(deDataSetScroll, scroll);
    };
    try {
      while (distance > 0) {
        // Inside the window, only the active index moves and nothing is read.
        if (FActiveRecord < FRecordCount - 1) {
          ++FActiveRecord;
        } else {
          const bool full = FRecordCount == FBufferCount;
          if (!GetNextRecord()) {
            FEOF = true;
            break;
          }
          // A read into a full window shifts every record down one buffer. Example: three buffers
          // full, active 2, MoveBy(2) reads twice, ends with scroll -2 and active 2, and returns
          // 2.
          if (full) --scroll;
          // GetNextRecord already decremented FActiveRecord for a full window, so this step lands
          // on the new last record in both cases.
          ++FActiveRecord;
        }
        --distance;
        ++moved;
      }
      while (distance < 0) {
        if (FActiveRecord > 0) {
          --FActiveRecord;
        } else {
          const bool full = FRecordCount == FBufferCount;
          if (!GetPriorRecord()) {
            FBOF = true;
            break;
          }
          if (full) ++scroll;
          // GetPriorRecord moved the active index up one, so this step brings it back to 0, the
          // newly read first record.
          --FActiveRecord;
        }
        ++distance;
        --moved;
      }
    } catch (...) {
      notify();
      throw;
    }
    CHECK_WINDOW();
    notify();
    DoAfterScroll();
  }
  return moved;
}

void TDataSet::Resync(TResyncMode mode) {
  // The read goes into the first buffer without a record, so the window's records survive until
  // the rotate below.
  TRecordBuffer target = FBuffers[static_cast<std::size_t>(FRecordCount)];
  // Exact mode requires the cursor's own record and raises kRecordNotFound otherwise. The other
  // mode falls back to the next and then the prior record, and empties the window if none is
  // found.
  if (mode.Contains(rmExact)) {
    CursorPosChanged();
    if (ReadRecord(target, gmCurrent, true) != grOK) DatabaseError(msg::kRecordNotFound);
  } else if (ReadRecord(target, gmCurrent, false) != grOK &&
             ReadRecord(target, gmNext, false) != grOK &&
             ReadRecord(target, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange);
    return;
  }
  // Computed before ActivateBuffers resets FActiveRecord. Centring with 10 buffers gives 4 records
  // before the active one. Otherwise the previous active index is kept.
  int before = mode.Contains(rmCenter) ? (FBufferCount - 1) / 2 : FActiveRecord;
  // Moves the freshly read buffer to index 0, where ActivateBuffers expects it.
  std::rotate(FBuffers.begin(), FBuffers.begin() + FRecordCount,
              FBuffers.begin() + FRecordCount + 1);
  ActivateBuffers();
  try {
    while (before > 0 && GetPriorRecord()) --before;
    GetNextRecords();
    GetPriorRecords();
  } catch (...) {
    DataEvent(deDataSetChange);
    throw;
  }
  CHECK_WINDOW();
  DataEvent(deDataSetChange);
}

int TDataSet::RecNo() {
  // Returns -1 when the dataset is not active. Otherwise the number comes from the descendant's
  // GetRecNo.
  if (!Active()) return -1;
  return GetRecNo();
}

void TDataSet::SetRecNo(int value) {
  CheckBrowseMode();
  int current = RecNo();
  if (current == value) return;
  // A number below 1 means the position is unknown, so counting restarts from the first record.
  // For example, RecNo -1 and value 5 lead to First, then MoveBy(4). An empty dataset stops after
  // First.
  if (current < 1) {
    First();
    if (IsEmpty()) return;
    current = 1;
  }
  MoveBy(value - current);
}

int TDataSet::RecordCount() {
  CheckActive();
  return GetRecordCount();
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  Fire(BeforeRefresh);
  // The cursor is synced to the active record before InternalRefresh, and Resync with an empty
  // mode then keeps the active index.
  UpdateCursorPos();
  InternalRefresh();
  Resync({});
  Fire(AfterRefresh);
}

void TDataSet::SetBlockReadSize(int size) {
  // Only a positive size enters dsBlockRead, after CheckActive and CheckBrowseMode. Zero or less
  // clears the size and, when block reading, returns to browse with a change event.
  if (size > 0) {
    CheckActive();
    CheckBrowseMode();
    FBlockReadSize = size;
    SetState(dsBlockRead);
  } else {
    FBlockReadSize = 0;
    if (FState == dsBlockRead) {
      SetState(dsBrowse);
      DataEvent(deDataSetChange);
    }
  }
}

}  // namespace dataset
