// Keys: Seek and FindKey, ranges with their bounds as sequence numbers,
// bookmarks, index selection and copying another cursor's position.
#include <algorithm>
#include <cstring>
#include <optional>

#include "base/byte_order.h"
#include "base/engine_error.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/record_image.h"
#include "engine/table/data_directory.h"
#include "platform/cp932.h"

namespace rizoda {

namespace {

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

bool TDataCursor::BuildKey(const std::uint8_t* record, std::uint8_t* key) const {
  if (PhysicalOrder() || FActiveIndex == kSysTextSlot || !FKeys.Selected()) return false;
  if (FActiveIndex == kSysDeletedSlot) {
    TKeyContext::BuildDeletedKey(record, key);
  } else {
    FKeys.BuildKey(record, key);
  }
  return true;
}

int TDataCursor::CompareKeys(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) const {
  return FKeys.CompareKeys(a, b, n == 0 ? FKeys.KeySize() : n);
}

// --- Range bounds --------------------------------------------------------------------

// The sequence number of the first key >= `key` (first) or the last key <=
// `key`, when it lies inside the range; else 0.
std::int32_t TDataCursor::BoundSequence(const std::uint8_t* key, bool first) {
  const std::size_t n = FKeys.KeySize();
  TBTree tree = Tree();
  TLeafPosition at = first ? tree.SeekFirstNotBelow(key) : tree.SeekLastNotAbove(key);
  if (!at) return 0;
  if (first && FKeys.CompareKeys(at.Key(), FRangeEndKey.data(), n) > 0) return 0;
  if (!first && FKeys.CompareKeys(at.Key(), FRangeStartKey.data(), n) < 0) return 0;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(SequenceOf(tree, at), 0, INT32_MAX));
}

void TDataCursor::Recount() {
  RequireOpen();
  ForgetVisibleOrder();
  if (PhysicalOrder() || !FRangeActive) {
    FRangeFirstSeq = 1;
    FRangeLastSeq = FTable->IndexFile().ActiveRecordCount();
  } else if (FKeys.CompareKeys(FRangeStartKey.data(), FRangeEndKey.data(), FKeys.KeySize()) > 0) {
    FRangeFirstSeq = FRangeLastSeq = 0;
  } else {
    FRangeFirstSeq = BoundSequence(FRangeStartKey.data(), true);
    FRangeLastSeq = FRangeFirstSeq == 0 ? 0 : BoundSequence(FRangeEndKey.data(), false);
    if (FRangeLastSeq < FRangeFirstSeq) FRangeFirstSeq = FRangeLastSeq = 0;
  }
  if (FVisible.BitmapMode()) RebuildBitmaps();
}

void TDataCursor::ResetRange() {
  if (!FRangeStartKey.empty()) std::fill(FRangeStartKey.begin(), FRangeStartKey.end(), 0);
  if (!FRangeEndKey.empty()) std::fill(FRangeEndKey.begin(), FRangeEndKey.end(), 0xFF);
  FRangeFirstSeq = 1;
  FRangeLastSeq = FTable->IndexFile().ActiveRecordCount();
  FRangeActive = false;
}

// --- Seek ----------------------------------------------------------------------------------

// Steps 1 to 4 of a seek: the flags follow from where it lands.
bool TDataCursor::SeekIndex(const std::uint8_t* key, bool nearest) {
  const std::size_t n = FKeys.KeySize();
  if (GetRecordCount() == 0) {
    SetNowhere();
    return false;
  }
  if (FRangeActive) {
    if (FKeys.CompareKeys(key, FRangeStartKey.data(), n) < 0) {
      GoFirstVisible();
      return false;
    }
    if (FKeys.CompareKeys(key, FRangeEndKey.data(), n) > 0) {
      GoLastVisible();
      return false;
    }
  }
  for (int attempt = 0; attempt < kMaxRestarts; ++attempt) {
    TBTree tree = Tree();
    TLeafPosition at = tree.SeekFirstNotBelow(key);
    if (!at) {
      if (nearest) {
        GoLastVisible();
        FPos.ToEOFCrack();
      }
      return false;
    }
    std::int64_t sequence = SequenceOf(tree, at);
    const bool visible = Visible(at);
    if (visible && FKeys.CompareKeys(at.Key(), key, n) == 0) {
      StorePosition(at, sequence);
      FPos.SettleOnKey();
      return true;
    }
    if (!nearest) return false;
    if (!visible) {
      TStep step = StepToVisible(tree, at, TDir::kForward, sequence);
      if (step == TStep::kRestart) continue;
      if (step == TStep::kEnd) {
        GoLastVisible();
        FPos.ToEOFCrack();
        return false;
      }
    }
    StorePosition(at, sequence);
    FPos.SettleOnKey();
    return false;
  }
  Raise(RIZODA_INDEXCORRUPT);
}

// A cursor that stood on a crack goes back to it when the key it reached is
// still the first (last) visible one; otherwise it stays on that key.
void TDataCursor::RestoreCrack(bool was_bof, bool was_eof) {
  if (Nowhere()) return;
  if (was_bof) {
    MoveBy(-1);
    if (!FPos.AtBOF()) MoveBy(1);
  } else {
    FPos.SetAtBOF(false);
  }
  if (was_eof) {
    MoveBy(1);
    if (!FPos.AtEOF()) MoveBy(-1);
  } else {
    FPos.SetAtEOF(false);
  }
}

bool TDataCursor::Seek(const std::uint8_t* key, bool nearest, bool restore_crack) {
  RequireOpen();
  if (PhysicalOrder()) return false;
  const bool was_bof = FPos.OnBOFCrack();
  const bool was_eof = FPos.OnEOFCrack();
  const bool found = SeekIndex(key, nearest);
  if (restore_crack) RestoreCrack(was_bof, was_eof);
  return found;
}

// The cursor back on the record in CurrentRecord after a change of index,
// range or filter: its key sought (nearest, restoring a crack), or in
// physical order its record number.
void TDataCursor::RepositionOnCurrentRecord() {
  const bool was_bof = FPos.OnBOFCrack();
  const bool was_eof = FPos.OnEOFCrack();
  if (Nowhere()) {
    GoFirstVisible();
    FPos.ToBOFCrack();
  } else if (PhysicalOrder()) {
    const std::int32_t n = RecordLink(FCurrentRecord->Image());
    FPos.SettleOnKey();
    PhysicalGoto(n > 0 ? n : 1);
    RestoreCrack(was_bof, was_eof);
  } else {
    std::array<std::uint8_t, kMaxKeySize> key{};
    if (BuildKey(FCurrentRecord->Image(), key.data())) {
      Seek(key.data(), true, true);
    } else {
      GoFirstVisible();
      FPos.ToBOFCrack();
    }
  }
  LoadRecord(TDir::kForward);
}

// --- Partial keys --------------------------------------------------------------------

// Bytes of a key prefix: the first `field_count` key parts whole (null byte
// and value), then the null byte and `partial_length` characters of the next.
std::size_t TDataCursor::PrefixLength(int field_count, int partial_length) const {
  std::size_t length = partial_length > 0 ? static_cast<std::size_t>(partial_length) + 1 : 0;
  const int parts = std::min(field_count, FKeys.PartCount());
  for (int i = 0; i < parts; ++i) length += FKeys.Part(i).Width + 1u;
  return std::min<std::size_t>(length, FKeys.KeySize());
}

// A range bound: the key given or built from a record; a partial one (some
// of the fields, or any key of a non-unique index) padded low for a start,
// high for an end (the other way round on a descending index). No source: a
// key of zero bytes.
void TDataCursor::BuildRangeKey(bool built, const std::uint8_t* source, int field_count, bool high,
                                std::uint8_t* key) const {
  std::memset(key, 0, kMaxKeySize);
  if (source == nullptr) return;
  if (built) {
    std::memcpy(key, source, FKeys.KeySize());
  } else if (!BuildKey(source, key)) {
    return;
  }
  const int parts = FKeys.PartCount();
  const bool partial = (field_count >= 1 && field_count <= parts - 1) || !FKeys.Unique();
  if (!partial || FActiveIndex == kSysDeletedSlot || FActiveIndex == kSysTextSlot) return;
  if (field_count <= 0 || field_count > parts) field_count = parts;
  const std::size_t prefix = PrefixLength(field_count, 0);
  if (high != FKeys.Descending()) {
    FKeys.PadKeyHigh(key, prefix);
  } else {
    FKeys.PadKeyLow(key, prefix);
  }
}

bool TDataCursor::FindKey(bool key_is_built, const std::uint8_t* key_or_record,
                          std::uint8_t* out_record, int partial_length, bool nearest,
                          int field_count) {
  TReadScope scope(*this, false);
  if (PhysicalOrder() || key_or_record == nullptr) return false;
  std::array<std::uint8_t, kMaxKeySize> key{};
  if (key_is_built) {
    std::memcpy(key.data(), key_or_record, FKeys.KeySize());
  } else if (!BuildKey(key_or_record, key.data())) {
    return false;
  }
  const int parts = FKeys.PartCount();
  const bool partial = (field_count >= 1 && field_count <= parts - 1) || !FKeys.Unique() ||
                       (field_count == 0 && partial_length != 0);
  bool found = false;
  // A search answered from the caches learns of another program's change
  // only when it must read the record from disk (without
  // StrictChangeDetection): the cursor is then resynchronised, and the key
  // found before may be gone. The search is made again on the new state.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const TChangeCounters before = FChangeSnapshot;
    if (partial && FActiveIndex != kSysDeletedSlot && FActiveIndex != kSysTextSlot) {
      int count = field_count;
      if (!FKeys.Unique() && count == 0 && partial_length == 0) count = parts;
      const std::size_t prefix = PrefixLength(count, partial_length);
      if (FKeys.Descending()) {
        FKeys.PadKeyHigh(key.data(), prefix);
      } else {
        FKeys.PadKeyLow(key.data(), prefix);
      }
      Seek(key.data(), true, false);
      found = GetRecordCount() > 0 && !Nowhere() && prefix > 0 &&
              FKeys.CompareKeys(FPos.Key(), key.data(), prefix) == 0;
    } else {
      found = Seek(key.data(), nearest, false);
    }
    // Never on the crack after the end: the last visible key is where a
    // search beyond every key stops.
    if (FPos.OnEOFCrack()) FPos.SetAtEOF(false);
    LoadRecord(TDir::kForward);
    if (FChangeSnapshot == before) break;
  }
  if (out_record != nullptr && !Nowhere()) CopyOut(out_record);
  return found;
}

// --- Ranges -----------------------------------------------------------------------------------

void TDataCursor::SetRange(bool keys_are_built, const std::uint8_t* start, int end_field_count,
                           const std::uint8_t* end, int start_field_count) {
  TReadScope scope(*this, false);
  if (PhysicalOrder()) return;
  BuildRangeKey(keys_are_built, start, start_field_count, false, FRangeStartKey.data());
  BuildRangeKey(keys_are_built, end, end_field_count, true, FRangeEndKey.data());
  FRangeActive = true;
  Recount();
  RepositionOnCurrentRecord();
}

void TDataCursor::CancelRange() {
  TReadScope scope(*this, false);
  if (PhysicalOrder()) return;
  ResetRange();
  Recount();
  RepositionOnCurrentRecord();
}

// --- Bookmarks ------------------------------------------------------------------------

void TDataCursor::GetBookmark(std::uint8_t* bookmark) const {
  if (PhysicalOrder()) {
    PutLEI32(bookmark, Nowhere() ? 0 : FPos.PhysicalRecordNo());
    return;
  }
  const std::size_t n = FKeys.KeySize();
  if (Nowhere()) {
    std::memset(bookmark, 0, n);
  } else {
    std::memcpy(bookmark, FPos.Key(), n);
  }
}

bool TDataCursor::GotoBookmark(const std::uint8_t* bookmark, bool restore_crack, bool skip_check) {
  RequireOpen();
  std::optional<TReadScope> scope;
  if (!skip_check) scope.emplace(*this, false);
  if (PhysicalOrder()) {
    const std::int32_t n = GetLEI32(bookmark);
    const bool was_bof = FPos.OnBOFCrack();
    const bool was_eof = FPos.OnEOFCrack();
    if (n != 0) {
      PhysicalGoto(n);
      if (restore_crack) RestoreCrack(was_bof, was_eof);
    }
  } else {
    Seek(bookmark, true, restore_crack);
  }
  LoadRecord(TDir::kForward);
  if (restore_crack) return true;
  if (Nowhere()) return false;
  std::array<std::uint8_t, kMaxKeySize> here{};
  GetBookmark(here.data());
  return std::memcmp(here.data(), bookmark, BookmarkSize()) == 0;
}

int TDataCursor::CompareBookmarks(const std::uint8_t* a, const std::uint8_t* b) const {
  if (PhysicalOrder()) {
    const std::int32_t x = GetLEI32(a);
    const std::int32_t y = GetLEI32(b);
    return (x > y) - (x < y);
  }
  return FKeys.CompareKeys(a, b, FKeys.KeySize());
}

// --- Indexes ---------------------------------------------------------------------------

void TDataCursor::ChangeIndex(int slot) {
  SelectIndex(slot);
  DecideBitmapMode();
  Recount();
  RepositionOnCurrentRecord();
}

void TDataCursor::SetIndexByName(std::string_view name) {
  RequireOpen();
  name = Trimmed(name);
  if (FActiveIndex != kNoIndexSlot && platform::SameTextAscii(name, FActiveIndexName)) return;
  TReadScope scope(*this, true);
  ResetRange();
  const int slot = FTable->IndexFile().FindIndexName(name);
  if (slot < 0) {
    RaiseEngineError(RIZODA_INVALIDINDEXNAME,
                     {.index = name, .table = FTable->TableName(), .database = FDirectory.Path()});
  }
  ChangeIndex(slot);
}

void TDataCursor::SetIndexByNumber(int slot) {
  RequireOpen();
  if (slot == FActiveIndex) return;
  const int secondary = FTable->IndexFile().SecondaryCount();
  if (slot != kNoIndexSlot && slot != kSysDeletedSlot && slot != kSysTextSlot &&
      (slot < 0 || slot > secondary)) {
    Raise(RIZODA_OUTOFRANGE, std::to_string(slot));
  }
  TReadScope scope(*this, true);
  ResetRange();
  ChangeIndex(slot);
}

int TDataCursor::CopyPosition(TDataCursor& other) {
  TReadScope scope(*this, false);
  int status = 0;
  if (other.Nowhere()) {
    GoFirstVisible();
    FPos.ToBOFCrack();
  } else if (PhysicalOrder()) {
    PhysicalGoto(other.CurrentRecordNo());
    if (CurrentRecordNo() != other.CurrentRecordNo()) status = RIZODA_RECNOTFOUND;
  } else {
    std::array<std::uint8_t, kMaxKeySize> key{};
    if (!BuildKey(other.CurrentRecord(), key.data()) || !Seek(key.data(), false, false)) {
      status = RIZODA_RECNOTFOUND;
    }
  }
  if (status == 0 && !Nowhere()) {
    // A clone stands where its source stands, on a crack too.
    if (other.AtBOF() != other.AtEOF()) {
      FPos.SetAtBOF(other.AtBOF());
      FPos.SetAtEOF(other.AtEOF());
    }
  }
  LoadRecord(TDir::kForward);
  return status;
}

}  // namespace rizoda
