// TDataSet: bookmarks, filters, searching and random row access.
#include <cstring>

#include "base/database_error.h"
#include "dataset/dataset.h"
#include "dataset/db_messages.h"
#include "dataset/text_utils.h"

namespace dataset {

// ---- Bookmarks ------------------------------------------------------------------

bool TDataSet::BookmarkAvailable() {
  // A bookmark exists only in a browsing, editing, inserting or block-read state, with at least
  // one buffered row, a nonzero bookmark size, and an active buffer flagged bfCurrent rather than
  // a BOF or EOF placeholder.
  return (FState == dsBrowse || FState == dsEdit || FState == dsInsert || FState == dsBlockRead) &&
         FRecordCount > 0 && FBookmarkSize > 0 && GetBookmarkFlag(ActiveBuffer()) == bfCurrent;
}

TBookmark TDataSet::GetBookmark() {
  // When no bookmark is available the result is empty; GotoBookmark treats an empty bookmark as a
  // no-op, and CompareBookmarks orders it after every nonempty one.
  if (!BookmarkAvailable()) return {};
  TBookmark bookmark(static_cast<std::size_t>(FBookmarkSize), '\0');
  GetBookmarkData(ActiveBuffer(), bookmark.data());
  return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  // A bookmark whose byte length differs from FBookmarkSize raises the record-not-found error
  // before any scroll events fire.
  if (static_cast<int>(bookmark.size()) != FBookmarkSize) DatabaseError(msg::kRecordNotFound);
  DoBeforeScroll();
  InternalGotoBookmark(bookmark.data());
  CursorPosChanged();
  Resync({rmExact, rmCenter});
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark&) {
  return false;
}

// Empty bookmarks sort last: empty against nonempty gives 1, nonempty against empty gives -1, and
// two empties give 0. Nonempty bookmarks compare bytewise, and the result is clamped to -1, 0 or
// 1.
int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.empty() || b.empty()) {
    if (a.empty() && b.empty()) return 0;
    return a.empty() ? 1 : -1;
  }
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// ---- Filters ----------------------------------------------------------------------

void TDataSet::SetFilterText(const std::string& text) {
  FFilterText = text;
  // A change made while filtering is on moves the cursor back to the first row.
  if (Active() && FFiltered) First();
}

void TDataSet::SetFiltered(bool filtered) {
  // Setting the same value returns early, so the cursor is not moved.
  if (FFiltered == filtered) return;
  FFiltered = filtered;
  if (Active()) First();
}

void TDataSet::SetFilterOptions(TFilterOptions options) {
  FFilterOptions = options;
  if (Active() && FFiltered) First();
}

void TDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  FOnFilterRecord = std::move(handler);
  if (Active() && FFiltered) First();
}

bool TDataSet::FindRecord(bool, bool) {
  CheckBrowseMode();
  FFound = false;
  return false;
}

// ---- Random row access ------------------------------------------------------------

bool TDataSet::GetRecordAt(int position, TRecordBuffer buffer) {
  // Positions are 1-based; zero or negative positions fail without touching the cursor.
  if (position < 1) return false;
  int at = 0;
  // Reading rows in order (a grid painting) continues from the last read.
  if (FScratchPosition >= 1 && FScratchMoves == FCursorMoves && position >= FScratchPosition) {
    // The cached row is reused only while FScratchMoves still equals FCursorMoves as stored after
    // the last read.
    at = FScratchPosition;
    // Asking for the same row again rereads the current record instead of stepping forward.
    if (position == at) {
      const bool ok = ReadRecord(buffer, gmCurrent, true) == grOK;
      CursorPosChanged();
      FScratchMoves = FCursorMoves;
      // A failed reread clears the cache, so the next call rewinds to the first row.
      if (!ok) FScratchPosition = 0;
      return ok;
    }
  } else {
    // After a rewind, at stays 0, so reaching row N takes N next-reads; with the cache at row 3,
    // asking for row 5 takes only two.
    InternalFirst();
  }
  // The cache is cleared before stepping, so a read that fails partway leaves it cleared.
  FScratchPosition = 0;
  while (at < position) {
    if (ReadRecord(buffer, gmNext, true) != grOK) {
      CursorPosChanged();
      return false;
    }
    ++at;
  }
  CursorPosChanged();
  FScratchPosition = position;
  FScratchMoves = FCursorMoves;
  return true;
}

bool TDataSet::ReadRecordAt(int position, const std::function<void()>& visit) {
  CheckActive();
  // The scratch buffer is allocated on first use and reused by later calls.
  if (!FScratchBuffer) FScratchBuffer = AllocRecordBuffer();
  if (!GetRecordAt(position, FScratchBuffer)) return false;
  TScratchRead scratch(*this, FScratchBuffer);
  visit();
  return true;
}

bool TDataSet::GetDisplayTextsAt(int position, const std::vector<TField*>& fields,
                                 std::vector<std::string>& texts) {
  auto collect = [&] {
    texts.clear();
    // A null entry in fields yields an empty string, so texts stays index-aligned with fields.
    for (TField* field : fields) texts.push_back(field ? field->DisplayText() : std::string());
  };
  // When the row asked for is the one being edited, the texts come from the fields as they stand
  // rather than from a read into the scratch buffer.
  if (FState == dsEdit && position == RecNo()) {
    collect();
    return true;
  }
  return ReadRecordAt(position, collect);
}

// ---- Locate and Lookup ------------------------------------------------------------

namespace {

bool ValueMatches(TField& field, const TVariant& value, TLocateOptions options) {
  // A null search value matches only a null field, and a null field matches no non-null value.
  if (VarIsNull(value)) return field.IsNull();
  if (field.IsNull()) return false;
  const bool texts = std::holds_alternative<std::string>(value) || field.DataType() == ftString ||
                     field.DataType() == ftFixedChar || field.DataType() == ftWideString ||
                     field.DataType() == ftGuid || field.DataType() == ftMemo;
  if (texts) {
    const std::string have = field.AsString();
    const std::string want = VarToStr(value);
    const bool ci = options.Contains(loCaseInsensitive);
    // With loPartialKey the field text only has to start with the search text; for example, "Smi"
    // matches "Smith".
    if (options.Contains(loPartialKey)) return StartsWithText(have, want, ci);
    return ci ? SameText(have, want) : have == want;
  }
  if (const bool* b = std::get_if<bool>(&value)) return field.AsBoolean() == *b;
  if (const auto* i = std::get_if<std::int64_t>(&value)) {
    // Integer search values compare exactly with integer-typed fields; against any other field
    // type they compare as doubles.
    if (field.DataType() == ftLargeint || field.DataType() == ftInteger ||
        field.DataType() == ftSmallint || field.DataType() == ftWord ||
        field.DataType() == ftAutoInc)
      return field.AsLargeInt() == *i;
    return field.AsFloat() == static_cast<double>(*i);
  }
  return field.AsFloat() == std::get<double>(value);
}

}  // namespace

// Scans the records in order for the first whose `key_fields` match `values`;
// runs `on_match` with that record visible and returns its position, 0 if none.
int TDataSet::ScanFor(std::string_view key_fields, const std::vector<TVariant>& values,
                      TLocateOptions options, const std::function<void()>& on_match) {
  const std::vector<TField*> keys = GetFieldList(key_fields);
  // The number of resolved key fields must equal the number of values, or the field-not-found
  // error is raised with the key_fields text.
  if (keys.size() != values.size()) DatabaseError(Format(msg::kFieldNotFound, {key_fields}));
  // Each scan starts at row 1 and ends when ReadRecordAt reports no such row, so a miss reads
  // every row.
  for (int position = 1;; ++position) {
    bool matched = false;
    const bool exists = ReadRecordAt(position, [&] {
      matched = true;
      // The loop stops at the first key that does not match.
      for (std::size_t i = 0; i < keys.size() && matched; ++i)
        matched = ValueMatches(*keys[i], values[i], options);
      if (matched) on_match();
    });
    if (!exists) return 0;
    if (matched) return position;
  }
}

bool TDataSet::Locate(std::string_view key_fields, const std::vector<TVariant>& values,
                      TLocateOptions options) {
  CheckBrowseMode();
  TBookmark bookmark;
  const int position = ScanFor(key_fields, values, options, [&] {
    // The bookmark is copied from the scratch buffer while the matching row is visible; when
    // bookmarks are unsupported, the row number is used instead.
    if (FBookmarkSize > 0) {
      bookmark.assign(static_cast<std::size_t>(FBookmarkSize), '\0');
      GetBookmarkData(FScratchBuffer, bookmark.data());
    }
  });
  FFound = position > 0;
  if (!FFound) return false;
  if (!bookmark.empty())
    GotoBookmark(bookmark);
  else
    SetRecNo(position);
  return true;
}

TVariant TDataSet::Lookup(std::string_view key_fields, const std::vector<TVariant>& values,
                          std::string_view result_field) {
  CheckActive();
  TField* result = FieldByName(result_field);
  TVariant value;
  // Lookup passes no locate options, so it never does partial or case-insensitive matching; a
  // search with no match returns a default-constructed TVariant.
  ScanFor(key_fields, values, {}, [&] { value = result->Value(); });
  return value;
}

}  // namespace dataset
