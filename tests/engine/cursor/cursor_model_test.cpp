// Model-based test of navigation: random moves, positions, bookmarks, key
// searches (exact, nearest, partial), ranges, index switches, inserts and
// deletes by the same program, on a table of a few thousand records with a
// unique, two non-unique (one descending, one compressed and composite) and
// a compressed unique string index. After every step the cursor is compared
// with a sorted reference: crack state, record, position and count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <random>

#include "tests/engine/cursor/cursor_fixture.h"

namespace rizoda::cursortest {
namespace {

using TBytes = std::vector<std::uint8_t>;

// A cursor's position as the model sees it; kNowhere stands for an empty visible list, where Check
// expects AtBOF and AtEOF both true and sequence number 0.
enum class TState { kNowhere, kBOF, kOnKey, kEOF };

// One visible key of the active index, with the RowId that keys the record in the records map.
struct TEntry {
  TBytes Key;
  std::int32_t Id;
};

// The model mirrors the table in records (by RowId) and the cursor in slot, state, key and gap;
// each operation calls the cursor first, then moves the model the way the cursor should have
// moved, and Check compares the two.
class CursorModel : public CursorFixture {
 protected:
  // keys[0..4] follow the index slots in table order: primary, ByA, ByADesc, ByB, ByAC.
  // SwitchIndex's name list and its ActiveIndex assertion depend on that same order.
  void SetUp() override {
    TTableCreateDefinition d;
    d.Fields = {Field(1, "ID", kTypeInteger, kSubtypeAutoInc), Field(2, "A", kTypeInteger),
                Field(3, "B", kTypeString, 0, 10), Field(4, "C", kTypeInteger)};
    d.PrimaryIndex = Index({.Fields = {1}});
    d.SecondaryIndexes = {
        Index({.Name = "ByA", .Fields = {2}, .Unique = false}),
        Index({.Name = "ByADesc", .Fields = {2}, .Unique = false, .Descending = true}),
        Index({.Name = "ByB", .Fields = {3}, .Compression = kCompressFull}),
        Index({.Name = "ByAC", .Fields = {2, 4}, .Unique = false, .Compression = kCompressDupByte}),
    };
    Create("Model", d);
    cursor = Open("Model");
    for (int slot = 0; slot <= 4; ++slot) {
      keys[slot].Setup(slot, cursor->Table().IndexFile().Desc(slot), cursor->FieldShapes(),
                       cursor->RecordSize(), cursor->Locale(), "Model");
    }
  }

  // A takes values 0..39, so the non-unique indexes hold many duplicates. 7919 shares no factor
  // with 10000000, so B differs for every next_b below ten million, which keeps the unique index
  // ByB free of clashes: next_b 1 gives k0007919, next_b 2 gives k0015838.
  TBytes NewRecord() {
    TBytes r(cursor->RecordSize(), 0);
    std::int32_t a = static_cast<std::int32_t>(rng() % 40);
    std::int32_t c = static_cast<std::int32_t>(rng() % 1000);
    char b[16];
    std::snprintf(b, sizeof b, "k%07u", next_b++ * 7919u % 10000000u);
    cursor->SetFieldValue(2, r.data(), &a);
    cursor->SetFieldValue(3, r.data(), b);
    if (rng() % 10 != 0) cursor->SetFieldValue(4, r.data(), &c);  // some C are null
    return r;
  }

  // AddRecords writes each buffer's RowId and returns its slot; both are kept so that Delete can
  // remove the record later and Check can name it.
  void Insert(int count) {
    std::vector<TBytes> batch;
    for (int i = 0; i < count; ++i) batch.push_back(NewRecord());
    std::vector<std::int32_t> slots = AddRecords(*cursor, batch);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      std::int32_t id = RecordRowId(batch[i].data());
      records[id] = {batch[i], slots[i]};
    }
    cache_valid = false;
  }

  // The cursor is not told of the deletion; the caller sets changed, and the cursor only notices
  // at its next operation.
  void Delete(int count) {
    for (int i = 0; i < count && !records.empty(); ++i) {
      auto it = records.begin();
      std::advance(it, static_cast<long>(rng() % records.size()));
      RemoveRecord(*cursor, it->second.Slot);
      records.erase(it);
    }
    cache_valid = false;
  }

  // Built with the active index's key context, so a key is only meaningful while slot stays the
  // same.
  TBytes KeyOf(const TBytes& record) const {
    TBytes key(keys[slot].KeySize());
    keys[slot].BuildKey(record.data(), key.data());
    return key;
  }

  int Compare(const TBytes& a, const TBytes& b) const {
    return keys[slot].CompareKeys(a.data(), b.data(), keys[slot].KeySize());
  }

  // The visible keys in index order.
  const std::vector<TEntry>& Visible() const {
    // Insert and Delete clear cache_valid; a change of index or range is caught here by comparing
    // cache_slot and cache_range.
    if (cache_valid && cache_slot == slot && cache_range == range) return cache;
    std::vector<TEntry>& list = cache;
    list.clear();
    for (const auto& [id, r] : records) {
      TBytes key = KeyOf(r.Image);
      // Both range bounds are inclusive.
      if (range && (Compare(key, range->first) < 0 || Compare(key, range->second) > 0)) continue;
      list.push_back({key, id});
    }
    // Next, Check and ModelSeek locate an entry by LowerBound on its key alone, so the reference
    // treats each entry's key as its own.
    std::sort(list.begin(), list.end(),
              [&](const TEntry& x, const TEntry& y) { return Compare(x.Key, y.Key) < 0; });
    cache_valid = true;
    cache_slot = slot;
    cache_range = range;
    return list;
  }

  // The index of the first entry whose key is not below key, or list.size() when every key is
  // below it.
  std::size_t LowerBound(const std::vector<TEntry>& list, const TBytes& key) const {
    return static_cast<std::size_t>(
        std::lower_bound(list.begin(), list.end(), key,
                         [&](const TEntry& e, const TBytes& k) { return Compare(e.Key, k) < 0; }) -
        list.begin());
  }

  // Every placement clears a pending step. kBOF and kEOF still keep the first or last key, which
  // Prior, Next and Resync later start from; i must be valid unless the state is kNowhere.
  void Put(TState s, const std::vector<TEntry>& list, std::size_t i) {
    state = s;
    gap = 0;
    if (s == TState::kNowhere) {
      key.clear();
    } else {
      key = list[i].Key;
    }
  }

  // Where the cursor goes when it notices a change (Resynchronize): a crack
  // stays at its end; a key that is gone leaves the cursor on the key after
  // it (the last when none follows) with the step towards the lost key
  // pending.
  void Resync() {
    // Example: keys 10, 20, 30, cursor on 20, and 20 is deleted. LowerBound finds 30 (i 1), which
    // is not the same key, so gap is +1 and the next Next returns 30 itself. If 30 is deleted
    // instead, i runs past the end, falls back to 20 and gap is -1.
    const auto& list = Visible();
    const std::size_t n = list.size();
    if (n == 0) return Put(TState::kNowhere, list, 0);
    if (state == TState::kNowhere || state == TState::kBOF) return Put(TState::kBOF, list, 0);
    if (state == TState::kEOF) return Put(TState::kEOF, list, n - 1);
    std::size_t i = LowerBound(list, key);
    const bool beyond = i == n;
    if (beyond) i = n - 1;
    const int kept = gap;
    const bool same = Compare(list[i].Key, key) == 0;
    Put(TState::kOnKey, list, i);
    gap = same ? kept : (beyond ? -1 : 1);
  }

  // The cursor notices the changes at its next operation.
  void NoticeChanges() {
    // Several insert and delete batches may pile up before this point; one resync covers them all.
    if (!changed) return;
    changed = false;
    Resync();
  }

  // Compares the cursor with the model.
  void Check(const char* what) {
    // The sequence number is the 1-based place of the key in the visible list, and a bookmark is
    // expected to be exactly the key's bytes.
    SCOPED_TRACE(what);
    const auto& list = Visible();
    ASSERT_EQ(cursor->GetRecordCount(), static_cast<std::int32_t>(list.size()));
    const bool nowhere = state == TState::kNowhere;
    ASSERT_EQ(cursor->AtBOF(), nowhere || state == TState::kBOF);
    ASSERT_EQ(cursor->AtEOF(), nowhere || state == TState::kEOF);
    if (nowhere) {
      ASSERT_EQ(cursor->GetSequenceNumber(), 0);
      return;
    }
    std::size_t i = LowerBound(list, key);
    ASSERT_LT(i, list.size());
    ASSERT_EQ(Compare(list[i].Key, key), 0);
    ASSERT_EQ(cursor->GetSequenceNumber(), static_cast<std::int32_t>(i + 1));
    ASSERT_EQ(RecordRowId(cursor->CurrentRecord()), list[i].Id);
    TBytes bookmark(cursor->BookmarkSize());
    cursor->GetBookmark(bookmark.data());
    ASSERT_EQ(bookmark, key);
  }

  // An operation that changes nothing but lets the cursor notice changes;
  // reading the current record settles a pending step.
  void Touch() {
    // Passing nullptr asks for no copy; the call only gives the cursor the chance to resync. Once
    // settled, a pending step no longer applies.
    cursor->GetCurrentRecord(nullptr);
    if (state == TState::kOnKey) gap = 0;
  }

  // With gap +1 the cursor already stands on the key after the lost one, so Next returns that key
  // without moving. From kEOF, or kNowhere, the model stays where it is and expects RIZODA_EOF.
  void Next() {
    const auto& list = Visible();
    TBytes buffer(cursor->RecordSize());
    int status = cursor->GetNextRecord(buffer.data());
    if (state == TState::kBOF) {
      Put(TState::kOnKey, list, 0);
    } else if (state == TState::kOnKey && gap == 1) {
      gap = 0;
    } else if (state == TState::kOnKey) {
      gap = 0;
      std::size_t i = LowerBound(list, key);
      // On the last key the state turns to kEOF and keeps that key, so a later Prior lands back on
      // it.
      if (i + 1 < list.size())
        Put(TState::kOnKey, list, i + 1);
      else
        state = TState::kEOF;
    }
    bool eof = state == TState::kEOF || state == TState::kNowhere;
    ASSERT_EQ(status, eof ? RIZODA_EOF : 0);
    if (!eof) {
      ASSERT_EQ(RecordRowId(buffer.data()), list[LowerBound(list, key)].Id);
    }
  }

  // The mirror of Next. Only the status is checked here; Check verifies the record afterwards.
  void Prior() {
    const auto& list = Visible();
    TBytes buffer(cursor->RecordSize());
    int status = cursor->GetPriorRecord(buffer.data());
    if (state == TState::kEOF) {
      Put(TState::kOnKey, list, list.size() - 1);
    } else if (state == TState::kOnKey && gap == -1) {
      gap = 0;
    } else if (state == TState::kOnKey) {
      gap = 0;
      std::size_t i = LowerBound(list, key);
      if (i > 0)
        Put(TState::kOnKey, list, i - 1);
      else
        state = TState::kBOF;
    }
    bool bof = state == TState::kBOF || state == TState::kNowhere;
    ASSERT_EQ(status, bof ? RIZODA_BOF : 0);
  }

  // target runs from -1 to n+2, so both out-of-range sides come up. With n 10: -1 and 0 give BOF,
  // 11 and 12 give EOF. Only a target inside 1..n reports success.
  void GotoSequence() {
    const auto& list = Visible();
    const auto n = static_cast<std::int32_t>(list.size());
    std::int32_t target = static_cast<std::int32_t>(rng() % (n + 4)) - 1;
    bool ok = cursor->GotoSequenceNumber(target);
    if (n == 0) {
      state = TState::kNowhere;
    } else if (target < 1) {
      Put(TState::kBOF, list, 0);
    } else if (target > n) {
      Put(TState::kEOF, list, list.size() - 1);
    } else {
      Put(TState::kOnKey, list, static_cast<std::size_t>(target - 1));
    }
    ASSERT_EQ(ok, state == TState::kOnKey);
  }

  // Seek of a full key as FindKey and GotoBookmark do it: found, or the
  // nearest key after it, the last one with AtEOF beyond every key.
  bool ModelSeek(const TBytes& k, bool nearest) {
    // A key outside the range puts the cursor on the nearest end of the visible list and reports
    // not found, whatever nearest says. A miss without nearest leaves the model where it was.
    const auto& list = Visible();
    if (list.empty()) {
      state = TState::kNowhere;
      return false;
    }
    if (range && Compare(k, range->first) < 0) {
      Put(TState::kOnKey, list, 0);
      return false;
    }
    if (range && Compare(k, range->second) > 0) {
      Put(TState::kOnKey, list, list.size() - 1);
      return false;
    }
    std::size_t i = LowerBound(list, k);
    if (i < list.size() && Compare(list[i].Key, k) == 0) {
      Put(TState::kOnKey, list, i);
      return true;
    }
    if (!nearest) return false;
    if (i < list.size()) {
      Put(TState::kOnKey, list, i);
    } else {
      Put(TState::kEOF, list, list.size() - 1);
    }
    return false;
  }

  // Half the time, or whenever nothing is saved, the current key becomes the bookmark. Otherwise
  // the cursor returns to it; if its record is gone, the cursor lands on the nearest key after it
  // and reports failure.
  void Bookmarks() {
    if (state == TState::kNowhere) return Touch();
    if (!saved || rng() % 2 == 0) {
      saved = key;
      return Touch();
    }
    bool ok = cursor->GotoBookmark(saved->data());
    ModelSeek(*saved, true);
    ASSERT_EQ(ok, state != TState::kNowhere && key == *saved);
  }

  // Only the unique indexes (primary and ByB) get full-key searches. Roughly a third of the
  // searches use a fresh record with a random RowId, which is usually absent. When FindKey goes
  // beyond every key, the cursor is left on the last key rather than in the end crack.
  void FindExact() {
    if (slot != 0 && slot != 3) return Touch();
    TBytes record(cursor->RecordSize(), 0);
    if (!records.empty() && rng() % 3 != 0) {
      auto it = records.begin();
      std::advance(it, static_cast<long>(rng() % records.size()));
      record = it->second.Image;
    } else {
      record = NewRecord();
      SetRecordRowId(record.data(), static_cast<std::int32_t>(rng() % 5000));
    }
    const bool nearest = rng() % 2 == 0;
    TBytes out(cursor->RecordSize());
    bool found = cursor->FindKey(false, record.data(), out.data(), 0, nearest, 0);
    bool model = ModelSeek(KeyOf(record), nearest);
    if (state == TState::kEOF) state = TState::kOnKey;
    ASSERT_EQ(found, model);
  }

  // A from -2 to 41 reaches past both ends of the stored 0..39. Each key part takes its Width plus
  // one byte; the remainder is padded low, or high on the descending index, so the padded key
  // sorts before every key sharing the prefix. A find succeeds only if the key it lands on has
  // that prefix.
  void FindPartial() {
    if (slot != 1 && slot != 2 && slot != 4) return Touch();
    TBytes record(cursor->RecordSize(), 0);
    std::int32_t a = static_cast<std::int32_t>(rng() % 44) - 2;
    cursor->SetFieldValue(2, record.data(), &a);
    const int fields = rng() % 2 == 0 ? 1 : 0;  // 0: all key fields of a non-unique index
    if (fields == 0 && slot == 4) {
      std::int32_t c = static_cast<std::int32_t>(rng() % 1000);
      cursor->SetFieldValue(4, record.data(), &c);
    }
    bool found = cursor->FindKey(false, record.data(), nullptr, 0, false, fields);
    TBytes padded = KeyOf(record);
    std::size_t prefix = 0;
    const int parts = fields == 0 ? keys[slot].PartCount() : 1;
    for (int i = 0; i < parts; ++i) prefix += keys[slot].Part(i).Width + 1u;
    if (keys[slot].Descending()) {
      keys[slot].PadKeyHigh(padded.data(), prefix);
    } else {
      keys[slot].PadKeyLow(padded.data(), prefix);
    }
    ModelSeek(padded, true);
    if (state == TState::kEOF) state = TState::kOnKey;
    bool model =
        state != TState::kNowhere && keys[slot].CompareKeys(key.data(), padded.data(), prefix) == 0;
    ASSERT_EQ(found, model);
  }

  // A third of the calls cancel the range. The primary index takes a RowId span of up to 800. The
  // A indexes take independent bounds, so lo may exceed hi, which empties the list and leaves the
  // model at kNowhere. ByB gets no range.
  void Range() {
    if (rng() % 3 == 0) {
      cursor->CancelRange();
      range.reset();
    } else if (slot == 0) {
      TBytes lo(cursor->RecordSize(), 0), hi(cursor->RecordSize(), 0);
      std::int32_t x = static_cast<std::int32_t>(rng() % 3000), y = x + rng() % 800;
      SetRecordRowId(lo.data(), x);
      SetRecordRowId(hi.data(), y);
      cursor->SetRange(false, lo.data(), 0, hi.data(), 0);
      range = {KeyOf(lo), KeyOf(hi)};
    } else if (slot == 1 || slot == 2 || slot == 4) {
      TBytes lo(cursor->RecordSize(), 0), hi(cursor->RecordSize(), 0);
      std::int32_t x = static_cast<std::int32_t>(rng() % 40),
                   y = static_cast<std::int32_t>(rng() % 40);
      cursor->SetFieldValue(2, lo.data(), &x);
      cursor->SetFieldValue(2, hi.data(), &y);
      cursor->SetRange(false, lo.data(), 1, hi.data(), 1);
      TBytes s = KeyOf(lo), e = KeyOf(hi);
      const std::size_t prefix = keys[slot].Part(0).Width + 1u;
      // Padding puts the start bound before, and the end bound after, every key with the same A,
      // in that index's own order.
      if (keys[slot].Descending()) {
        keys[slot].PadKeyHigh(s.data(), prefix);
        keys[slot].PadKeyLow(e.data(), prefix);
      } else {
        keys[slot].PadKeyLow(s.data(), prefix);
        keys[slot].PadKeyHigh(e.data(), prefix);
      }
      range = {s, e};
    } else {
      return Touch();
    }
    cursor->MoveToBegin();
    const auto& list = Visible();
    Put(list.empty() ? TState::kNowhere : TState::kBOF, list, 0);
  }

  // The empty name selects the primary index. When the cursor stands on a record it stays on that
  // record in the new order. The range and the bookmark are dropped, since their keys belong to
  // the old index.
  void SwitchIndex() {
    static const char* const kNames[] = {"", "ByA", "ByADesc", "ByB", "ByAC"};
    const int next = static_cast<int>(rng() % 5);
    if (next == slot) {  // the same index: nothing happens, the range stays
      cursor->SetIndexByName(kNames[next]);
      return Touch();
    }
    const bool on_key = state == TState::kOnKey;
    const std::int32_t id = on_key ? RecordRowId(cursor->CurrentRecord()) : 0;
    cursor->SetIndexByName(kNames[next]);
    ASSERT_EQ(cursor->ActiveIndex(), next);
    range.reset();
    saved.reset();
    slot = next;
    gap = 0;
    if (on_key) {
      ASSERT_FALSE(cursor->AtBOF() || cursor->AtEOF());
      ASSERT_EQ(RecordRowId(cursor->CurrentRecord()), id);
      state = TState::kOnKey;
      key = KeyOf(records.at(id).Image);
    } else {
      cursor->MoveToBegin();
      const auto& list = Visible();
      Put(list.empty() ? TState::kNowhere : TState::kBOF, list, 0);
    }
  }

  // The image as AddRecords left it, RowId included, and its slot for RemoveRecord.
  struct TRecordCopy {
    TBytes Image;
    std::int32_t Slot;
  };

  std::unique_ptr<TDataCursor> cursor;
  std::array<TKeyContext, 5> keys;
  std::map<std::int32_t, TRecordCopy> records;
  // A fixed seed makes every failing step repeatable.
  std::mt19937 rng{20261212};
  std::uint32_t next_b = 1;
  int slot = 0;
  TState state = TState::kNowhere;
  TBytes key;
  // +1 (-1): the cursor stands after (before) a key that is gone, and its
  // next step forward (backward) shows the key it stands on.
  int gap = 0;
  // Changes the cursor has not noticed yet.
  bool changed = false;
  std::optional<TBytes> saved;
  // Inclusive start and end keys, in the active index's order.
  std::optional<std::pair<TBytes, TBytes>> range;
  // The visible list of the last (slot, range, records).
  mutable std::vector<TEntry> cache;
  mutable bool cache_valid = false;
  mutable int cache_slot = -1;
  mutable std::optional<std::pair<TBytes, TBytes>> cache_range;
};

// Operation shares per hundred: 4 begin, 4 end, 27 next, 20 prior, 8 goto, 7 bookmark, 7 exact
// find, 6 partial find, 4 range, 3 index switch, 5 insert, 5 delete.
TEST_F(CursorModel, RandomNavigationMatchesASortedReference) {
  cursor->MoveToBegin();
  Check("empty");
  Insert(2500);
  // The cursor was at kNowhere on the empty table; after the inserts the model moves to kBOF.
  Resync();
  for (int step = 0; step < 4000; ++step) {
    const unsigned op = rng() % 100;
    SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op) + " index " +
                 std::to_string(slot));
    // Every cursor operation first notices pending writes, as the cursor does at its start;
    // inserts and deletes skip this.
    if (op < 90) NoticeChanges();
    if (op < 4) {
      cursor->MoveToBegin();
      const auto& list = Visible();
      Put(list.empty() ? TState::kNowhere : TState::kBOF, list, 0);
    } else if (op < 8) {
      cursor->MoveToEnd();
      const auto& list = Visible();
      Put(list.empty() ? TState::kNowhere : TState::kEOF, list, list.size() - 1);
    } else if (op < 35) {
      ASSERT_NO_FATAL_FAILURE(Next());
    } else if (op < 55) {
      ASSERT_NO_FATAL_FAILURE(Prior());
    } else if (op < 63) {
      ASSERT_NO_FATAL_FAILURE(GotoSequence());
    } else if (op < 70) {
      ASSERT_NO_FATAL_FAILURE(Bookmarks());
    } else if (op < 77) {
      ASSERT_NO_FATAL_FAILURE(FindExact());
    } else if (op < 83) {
      ASSERT_NO_FATAL_FAILURE(FindPartial());
    } else if (op < 87) {
      ASSERT_NO_FATAL_FAILURE(Range());
    } else if (op < 90) {
      ASSERT_NO_FATAL_FAILURE(SwitchIndex());
    } else if (op < 95) {
      Insert(1 + static_cast<int>(rng() % 20));
      changed = true;
      continue;  // the cursor notices at its next operation
    } else {
      Delete(1 + static_cast<int>(rng() % 20));
      changed = true;
      continue;
    }
    // Only cursor operations are checked; writes reach the check only after the cursor notices
    // them.
    ASSERT_NO_FATAL_FAILURE(Check("after the step"));
  }
}

}  // namespace
}  // namespace rizoda::cursortest
