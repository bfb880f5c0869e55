// `TDataCursor`: the engine's handle on one open table — one view of it with
// its own selected index, position, current record, range, filters and a
// snapshot of the table's change counters.
//
// Ownership. A cursor is made on a database directory (`TDataDirectory`),
// which must outlive it. While open it holds one use of the directory's
// shared `TDataTable` (the files, caches and locks all cursors of the session
// share); closing hands it back. The cursor owns its record buffers, its copy
// of the field descriptors, its range keys, bitmaps, filters and the BLOB
// buffers opened through it.
//
// Sharing. Cursors of one session on one table share the `TDataTable` and so
// its caches and locks. Other programs (and other sessions) are noticed only
// through the files' change counters and byte locks: every operation below
// first compares the counters with the cursor's snapshot (CheckForChanges)
// and finds its place again when they moved (Resynchronize). A cursor is used
// by one thread at a time; it is not thread-safe.
//
// The cursor is the read hook of its table's files (TReadHook): before a
// record or index page is read from disk the file asks `BeginRead`, which
// takes the table read lock, checks the headers and resynchronises the
// cursor when another program changed the table; the read is then abandoned
// and the step restarts from the cursor's new place.
//
// Position (index order). The cursor keeps the number of the leaf page of
// the active index that held the current key, the key's slot on it, a copy of
// the key and its record number, and the key's 1-based sequence number among
// all keys of the index. Every step re-reads that leaf from the page cache by
// number and clamps the slot, so a position survives changes of the page.
// Sequence numbers and the range bounds come from the key counts of the inner
// pages: one descent. Indexes that keep no key counts (Sys Text, NoKeyCounts)
// number their keys by counting the entries of the leaves to their left
// instead: exact, but a walk over the leaf level.
// The crack states (drawn where they are performed, cursor_navigation.cpp):
//
//   nowhere     AtBOF and AtEOF, SequenceNumber 0 (no visible key)
//   BOF crack   AtBOF; the position still designates the first visible key
//   on a key    neither flag
//   EOF crack   AtEOF; the position designates the last visible key
//
// In physical order (no index, or slot 0 of a table without primary index)
// the position is a record number and the visible records are the bits of
// `VisibleRecords`.
//
// Status results of navigation are returned, not raised: 0, 8705 (RIZODA_BOF),
// 8706 (RIZODA_EOF), 8709 (RIZODA_NOCURRREC), 8710 (RIZODA_RECNOTFOUND).
// Failures raise ERIZODAEngineError with the table's name and directory; the
// position stays as the last completed step stored it.
//
// Files: cursor_open.cpp (options, opening, closing, cloning, shape and
// field access, text-index parameters), cursor_create.cpp (CreateTable),
// cursor_navigation.cpp (change detection, moving, counting; cursor_position.h:
// the position and its cracks),
// cursor_seek.cpp (Seek, FindKey, ranges, bookmarks, index selection),
// cursor_physical.cpp (physical order; the record bitmaps forwarded to the
// visible set, visible_set.h: filters, bitmaps, the visible order's caches),
// cursor_write.cpp, cursor_write_index.cpp, cursor_validate.cpp,
// write_scopes.h, record_writer.h (record changes: the writes, checks and
// new buffers, the write's locks; indexes kept in step, undo), cursor_blob.cpp
// (BLOB access; blob_handles.h: the open buffers and their handles),
// cursor_computed.cpp (computed fields), cursor_visible_order.cpp and
// visible_order.h (visible positions under a filter),
// cursor_table_ops.cpp (EmptyTable, DeleteTable, RenameTable),
// cursor_filter.cpp (the filter list), filter.cpp, filter_terms.cpp and
// filter_bitmaps.cpp (TFilter: analysis, index terms, evaluation over
// bitmaps; cursor_filter.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/collation.h"
#include "engine/cursor/blob_handles.h"
#include "engine/cursor/cursor_position.h"
#include "engine/cursor/visible_order.h"
#include "engine/cursor/visible_set.h"
#include "engine/expr/exp_token.h"
#include "engine/index/btree.h"
#include "engine/index/field_shape.h"
#include "engine/index/index_file.h"
#include "engine/index/keys.h"
#include "engine/index/records_bitmap.h"
#include "engine/index/text_index.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/data_file.h"
#include "engine/storage/read_hook.h"
#include "engine/storage/record.h"
#include "engine/storage/record_image.h"
#include "engine/table/data_table.h"

namespace rizoda {

class TDataDirectory;
class TDataCursor;
class TFilter;

// What CreateTable builds a table from (besides the cursor's options).
struct TTableCreateDefinition {
  // Collation; 0 and 0 mean byte order.
  std::uint16_t LocaleID = 0;
  std::uint16_t SortID = 0;
  // Create even when the table exists.
  bool Overwrite = false;
  // Text-index parameters: an empty set, or no list, keeps the default.
  TCharSet SpaceChars;
  TCharSet IncludeChars;
  std::optional<std::vector<std::string>> StopWords;
  // Slot 0 may list no field: the table then has no primary index.
  bool AllowNoPrimaryIndex = true;
  // 120-byte index descriptors: name, key fields (up to 16 field numbers,
  // the first 0 ends them), descending flags, case-insensitive, unique and
  // compression. Key size, field count and page numbers are computed.
  TIndexDescBytes PrimaryIndex{};
  std::vector<TIndexDescBytes> SecondaryIndexes;
  std::optional<TIndexDescBytes> TextIndex;
  // 768-byte field descriptors: number, name, type, subtype, declared
  // size, decimals, required, character case, minimum, maximum, default,
  // description. Physical sizes and offsets are computed.
  std::vector<TFieldDescBytes> Fields;
  std::uint16_t BlobBlockSize = 512;
  std::string Description;
  bool Encrypted = false;
  std::string Password;
  std::uint16_t UserMajorVersion = 1;
  std::uint16_t UserMinorVersion = 0;
};

// The three change counters of the files as a cursor last saw them.
using TChangeSnapshot = TChangeCounters;

// A filter's definition (cursor_filter.cpp builds `TFilter` from it).
// Either `Text` (an expression over the fields), `Token` (a tree already
// parsed) or `Callback` (asked per record: buffer and record number, returns
// accept) with the dataset to pass along.
struct TFilterDefinition {
  std::string Text;
  TExpTokenPtr Token;
  std::function<bool(void* dataset, TDataCursor& cursor, const std::uint8_t* record,
                     std::int32_t record_no)>
      Callback;
  void* Dataset = nullptr;
  bool CaseInsensitive = false;
  bool NoPartialCompare = false;
  bool Estimate = false;
  bool Dependent = false;
  bool OwnsToken = true;
};

class TDataCursor : public TReadHook {
 public:
  // Asked when the table needs a password the session does not know; true
  // when the caller made one known to the session (the cursor asks again
  // while it is not the table's), false to give up (10498).
  using TPasswordCallback = std::function<bool()>;

  // A closed cursor on `directory`.
  explicit TDataCursor(TDataDirectory& directory);
  // Closes (releasing the table with a flush) and frees everything; never
  // raises.
  ~TDataCursor() override;
  TDataCursor(const TDataCursor&) = delete;
  TDataCursor& operator=(const TDataCursor&) = delete;

  // --- Options (settable only while closed: 10031) ---------------------------
  // Setting an unchanged value does nothing, also on an open cursor.
  const std::string& TableName() const { return FTableName; }
  void SetTableName(std::string_view name);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool exclusive);
  // Made by CloneCursor from an exclusive cursor: shares its table.
  bool SharedExclusive() const { return FSharedExclusive; }
  void SetSharedExclusive(bool shared_exclusive);
  // After OpenCursor: whether the cursor really is read-only (a file that
  // could only be opened for reading makes it so).
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool read_only);
  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool in_memory);
  // Inserts and modifies keep the RowId the caller's buffer carries.
  bool KeepRowIds() const { return FKeepRowIds; }
  void SetKeepRowIds(bool keep);
  void SetPasswordCallback(TPasswordCallback callback) { FPasswordCallback = std::move(callback); }

  // --- Links and state ----------------------------------------------------------
  TDataDirectory& Directory() const { return FDirectory; }
  bool Active() const { return FOpen; }
  // The shared table (open cursors only).
  TDataTable& Table() const { return *FTable; }
  // The files take no locks (read-only medium): the cursor is read-only.
  bool NoLocking() const { return FNoLocking; }
  const TChangeSnapshot& ChangeSnapshot() const { return FChangeSnapshot; }
  // The record this cursor holds locked (0 = none).
  std::int32_t LockedRecord() const { return FLockedRecord; }
  bool PostRefused() const { return FPostRefused; }
  // Dataset window size; only a remote session forwards it.
  std::int32_t ReadAheadCount() const { return FReadAheadCount; }
  void SetReadAheadCount(std::int32_t count) { FReadAheadCount = count < 1 ? 1 : count; }

  // --- Opening and closing -----------------------------------------------------
  // Opens the table (nothing when open): the directory's shared table (11013
  // when exclusivity conflicts in this program; its open errors with the
  // table name), read-only and no-locking from the files, the headers
  // verified by the table's first cursor (12035, 8961, 15878), the password
  // of an encrypted table (10498), the field descriptors; a table whose index
  // file was made anew gets its record count and Sys Deleted index rebuilt.
  // Ends at the beginning of the primary index (or in physical order). Any
  // failure after the table was obtained closes the cursor again.
  void OpenCursor();
  // Closes (nothing when closed): open BLOB buffers are dropped unwritten,
  // filters and bitmaps freed, changed text-index parameters written, the
  // table handed back (written and closed now with `release_table` when no
  // other cursor uses it). A refusal of the directory is raised after the
  // cursor has forgotten the table: the cursor is closed in every case.
  void CloseCursor(bool release_table = false);
  // A new open cursor on the same table (sharing it even when exclusive),
  // with the same index, range, filters and position.
  std::unique_ptr<TDataCursor> CloneCursor();

  // --- Shape (open cursors) ------------------------------------------------------
  int FieldCount() const { return FFieldCount; }
  // Record length, computed fields included.
  std::uint16_t RecordSize() const { return FRecordSize; }
  // The descriptor of field `number` (1-based); 9985 with the number as text
  // outside 1..FieldCount. Valid while the cursor is open.
  TConstFieldDescView FieldDesc(int number) const;
  // By name, ASCII case-insensitive; 9985 with the name when unknown.
  TConstFieldDescView FieldDescByName(std::string_view name) const;
  // "Table.Field" (at most 100 characters) of field `number` (9985).
  const std::string& QualifiedFieldName(int number) const;
  // What the key builder knows of the fields, in field order.
  const std::vector<TFieldShape>& FieldShapes() const { return FFieldShapes; }
  // The 120-byte descriptor of index slot 0..32; slot 255 yields zeros.
  TIndexDescBytes IndexDesc(int slot) const;
  int SecondaryIndexCount() const;
  bool NoPrimaryIndex() const;
  // The table's record count (ActiveRecordCount of the index file).
  std::int32_t TableRecordCount() const;
  // 4 in physical order, else the active index's key length.
  std::size_t BookmarkSize() const;
  TLocalePair Locale() const { return FLocale; }
  const TSortOrderChars& SortOrderChars() const { return FSortOrderChars; }
  // Summary of the descriptors.
  bool HasValueChecks() const { return FHasValueChecks; }
  bool HasDefaults() const { return FHasDefaults; }
  bool HasComputedFields() const { return FHasComputed; }
  bool HasAutoIncrement() const { return FHasAutoInc; }

  // --- Field access on record buffers (RecordSize bytes) -----------------------
  // Whether field `number` is null in `buffer` (never for auto-increment);
  // with `value`, its data bytes (FieldValueSize: 4 for BLOB and
  // auto-increment fields) are copied there, zero-filled first. 9985.
  bool GetFieldValue(int number, const std::uint8_t* buffer, void* value) const;
  // Stores `value` (nullptr: null) by the put rules of the field's type
  // (strings: a text, cut, trimmed, case-mapped; an empty text is null).
  // Computed fields are written only with `write_computed`; a negative BLOB
  // handle with `blob_empty` is stored as null. 9985.
  void SetFieldValue(int number, std::uint8_t* buffer, const void* value,
                     bool write_computed = false, bool blob_empty = false) const;
  // The 127-byte data-file header: for a closed cursor read from the file
  // (without opening the table; 11010 when it does not exist), for an open
  // one the shared table's. A header of another format version comes back as
  // zeros but for its version byte. An encrypted table needs its password
  // known to the session (the same loop as OpenCursor, 10498).
  std::array<std::uint8_t, dh::kSize> ReadTableHeader();

  // --- Text-index parameters -----------------------------------------------------
  // Loaded on first need from slot 32's parameter pages (8965 when they are
  // inconsistent), defaults when there are none.
  const TTextIndexParams& TextIndexParams();
  // Replaces them; written back when the cursor closes.
  void SetTextIndexParams(const TTextIndexParams& params);
  void MarkTextIndexParamsDirty() { FTextParamsDirty = true; }
  bool TextIndexParamsDirty() const { return FTextParamsDirty; }

  // --- Current record and position ---------------------------------------------
  // The record at the position (blank when there is none): RecordSize bytes.
  const std::uint8_t* CurrentRecord() const;
  std::uint8_t* MutableCurrentRecord();
  // The record number at the position (0 when nowhere).
  std::int32_t CurrentRecordNo() const;
  bool AtBOF() const { return FPos.AtBOF(); }
  bool AtEOF() const { return FPos.AtEOF(); }
  bool Nowhere() const { return FPos.Nowhere(); }
  int ActiveIndex() const { return FActiveIndex; }
  const std::string& ActiveIndexName() const { return FActiveIndexName; }
  // The key context of the active index (key building and order).
  const TKeyContext& ActiveKey() const { return FKeys; }
  bool PhysicalOrder() const;
  bool RangeActive() const { return FRangeActive; }
  const std::uint8_t* RangeStartKey() const { return FRangeStartKey.data(); }
  const std::uint8_t* RangeEndKey() const { return FRangeEndKey.data(); }
  std::int32_t RangeFirstSeq() const { return FRangeFirstSeq; }
  std::int32_t RangeLastSeq() const { return FRangeLastSeq; }
  // The key of `record` in the active index (Sys Deleted: its deleted-key;
  // Sys Text and physical order have none: false).
  bool BuildKey(const std::uint8_t* record, std::uint8_t* key) const;
  // CompareKeys of the active index over `n` bytes (all of the key when 0).
  int CompareKeys(const std::uint8_t* a, const std::uint8_t* b, std::size_t n = 0) const;

  // --- Change detection --------------------------------------------------------
  // Before every operation: with StrictChangeDetection BeginRead (the read
  // lock held until EndRead), otherwise a comparison of the snapshot with the
  // table's counters; Resynchronize on a difference. Nothing for a cursor
  // without locking. An exclusive cursor (or its shared-exclusive clone)
  // compares the counters in memory whenever other cursors share its table,
  // so that neither keeps counts or positions the other made stale.
  void CheckForChanges();
  // The read hook: the table read lock (10249) and its header check; true
  // (after Resynchronize) when the table changed.
  bool BeginRead() override;
  // Releases the read lock taken since the operation began (10242).
  void EndRead();
  // Finds the cursor's place again after a change: the snapshot is taken,
  // ranges and bitmaps recounted and the bookmark of the old position sought
  // (nearest). A record that is gone (deleted, re-keyed, filtered out)
  // leaves the cursor on the key that followed it, or on the last key when
  // none follows; the next step in the direction of the lost record then
  // shows the record the cursor stands on instead of passing it, so a walk
  // neither skips nor repeats a record. A crack stays a crack: before the
  // first (after the last) visible record, whichever that is now.
  void Resynchronize();
  // Read-ahead in index order: how many keys after the current one on its
  // leaf carry consecutive record numbers (physical order: consecutive
  // visible records).
  int ConsecutiveRecordsAhead(std::int32_t record_no, TReadDirection direction, int limit) override;

  // --- Navigation (statuses 0, 8705, 8706, 8709) -----------------------------
  // To the crack before the first (after the last) visible record; loads it.
  void MoveToBegin();
  void MoveToEnd();
  // The record at the position into `buffer` (RecordSize bytes): 8709
  // nowhere, 8705 / 8706 on a crack (buffer zero-filled), else 0. With
  // `lock` the edit start of record changes (locks the record; 8708 when it
  // differs from `buffer`).
  int GetCurrentRecord(std::uint8_t* buffer, bool lock = false);
  // One visible record forward (from the BOF crack: the first); 8706 when
  // there is none (buffer zero-filled). `buffer` may be null.
  int GetNextRecord(std::uint8_t* buffer);
  // The mirror image; 8705.
  int GetPriorRecord(std::uint8_t* buffer);
  // Up to `count` records into consecutive buffers of RecordSize bytes;
  // `count` returns how many were read before the first non-zero status,
  // which is returned (8706 at once on the EOF crack).
  int GetNextRecords(std::int32_t& count, std::uint8_t* buffers);
  // Visible records: the bitmap's count in bitmap mode, else the range's.
  std::int32_t GetRecordCount() const;
  // The position (1-based inside the range), 0 when nowhere.
  std::int32_t GetSequenceNumber() const;
  // To position `n`; below the first: the BOF crack, above the last: the
  // EOF crack. True when the cursor ends on position n.
  bool GotoSequenceNumber(std::int32_t n);
  // Positions among the visible records, for callers that number rows (a
  // grid, a dataset's RecNo): the same as GetSequenceNumber and
  // GotoSequenceNumber except in index order under a filter, where the
  // sequence number is the key's place in the range counting the keys the
  // filter hides, so it leaves gaps and can exceed GetRecordCount. There the
  // sequence numbers of the visible keys are collected by one walk of the
  // range and kept until the visible set or the index changes otherwise than
  // by this cursor's own writes, which carry them over. 0 when nowhere.
  std::int32_t GetVisiblePosition();
  // To visible position `n`; below 1 the BOF crack, above the count the EOF
  // crack, as GotoSequenceNumber. True when the cursor ends on position n.
  bool GotoVisiblePosition(std::int32_t n);
  // How often the visible positions (or a sparse filter's keys) were
  // collected since the cursor was made: the cursor's own inserts, changes
  // and deletes carry them over instead (a statistic for tests and tuning).
  std::int64_t VisibleOrderCollections() const { return FVisible.OrderBuilds(); }

  // --- Bookmarks ------------------------------------------------------------------
  // BookmarkSize bytes: the current key (zeros when nowhere), or the record
  // number in physical order.
  void GetBookmark(std::uint8_t* bookmark) const;
  // To the bookmark, or the nearest key after it (restoring a crack when
  // asked). True with `restore_crack`, else whether the cursor stands on
  // exactly the bookmark.
  bool GotoBookmark(const std::uint8_t* bookmark, bool restore_crack = false,
                    bool skip_check = false);
  // -1, 0, 1 in the order of the active index (record numbers in physical
  // order).
  int CompareBookmarks(const std::uint8_t* a, const std::uint8_t* b) const;

  // --- Keys, ranges, indexes ----------------------------------------------------
  // Seeks a full key of the active index: true when found (and visible).
  // Not found: with `nearest` the cursor stands on the next visible key (on
  // the last one with AtEOF when there is none), otherwise it stays. With
  // `restore_crack` a cursor that stood on a crack before goes back to it
  // when the key found is the first (last) visible one.
  bool Seek(const std::uint8_t* key, bool nearest, bool restore_crack);
  // Finds a key given whole (`key_is_built`) or as a record buffer; partial
  // keys by field count and characters of the next field. A non-unique index
  // finds the first of equal keys. Never ends on the EOF crack. The record
  // reached is copied into `out_record` when given. False in physical order.
  bool FindKey(bool key_is_built, const std::uint8_t* key_or_record, std::uint8_t* out_record,
               int partial_length, bool nearest, int field_count);
  // Restricts the cursor to keys from `start` to `end` (keys or record
  // buffers; a null one is a key of zero bytes); partial keys are padded
  // low (start) and high (end). Nothing in physical order.
  void SetRange(bool keys_are_built, const std::uint8_t* start, int end_field_count,
                const std::uint8_t* end, int start_field_count);
  void CancelRange();
  // Selects an index by name (the primary index has the empty name); 10022
  // when there is none. The range is cancelled.
  void SetIndexByName(std::string_view name);
  // The same by slot (0..SecondaryCount, 31, 32, or 255 for physical order).
  void SetIndexByNumber(int slot);
  // To the record `other` stands on: 0, or 8710 when it is not found.
  int CopyPosition(TDataCursor& other);
  // Rereads the table's headers and finds the cursor's place again.
  void RefreshCursor();
  // Range bounds (and bitmaps in bitmap mode) computed anew.
  void Recount();

  // --- Record changes (cursor_write.cpp) ----------------------------------------
  void InitRecord(std::uint8_t* buffer);
  int CopyForAppend(std::uint8_t* buffer);
  void ValidateRecord(const std::uint8_t* buffer);
  void InsertRecord(std::uint8_t* buffer, bool reposition = true);
  void ModifyRecord(std::uint8_t* buffer, bool unlock_after = true, bool reposition = true);
  void DeleteRecord(std::uint8_t* buffer, bool reposition = true);
  void CancelModify();
  void LockRecord(std::int32_t record_no);
  void UnlockRecord(std::int32_t record_no);
  void BeginWrite();
  void EndWrite();
  void CommitWrite(bool blob_changed, bool index_changed, bool data_changed);

  // --- Computed fields (cursor_computed.cpp) -------------------------------------
  // A field of this cursor's own view of the table, computed from an
  // expression over the other fields (the filter expression language).
  struct TComputedFieldDefinition {
    std::string Name;
    std::uint8_t Type = 0;
    std::uint8_t SubType = 0;
    std::uint8_t Size = 0;  // declared size (strings, bytes)
    std::string Expression;
  };
  // Appends computed fields to the open cursor's fields: numbered after the
  // others, stored after the physical record (a null flag and the value
  // each), never written to the table. RecordSize grows accordingly. Their
  // values are evaluated whenever a physical field of a buffer is set, a
  // new buffer is prepared (InitRecord, CopyForAppend) and the current
  // record is loaded; a value that does not convert to the field's type is
  // null. Raises 10051 for an expression that does not parse or type-check,
  // 10000 for a type the record cannot hold, 9985 for a name already taken;
  // nothing is added then.
  void AddComputedFields(const std::vector<TComputedFieldDefinition>& fields);
  // Evaluates every computed field of `buffer` (nothing without computed
  // fields, and nothing while an evaluation runs).
  void EvaluateComputedFields(std::uint8_t* buffer) const;

  // --- BLOB access through the cursor (cursor_blob.cpp) -----------------------
  // Status results: 0, 10753 (not a BLOB field), 9494 (128 open), 10030 (a
  // handle not open in this cursor). OpenBlob stores the buffer's handle in
  // the record buffer (or counts one more open of the handle already there)
  // and returns the read's failures as codes too: 8708 when the value was
  // rewritten since the record buffer was read, 8711, 8963, 9217.
  int OpenBlob(std::uint8_t* buffer, int field);
  int GetBlobSize(const std::uint8_t* buffer, int field, std::uint32_t& size);
  int ReadBlob(const std::uint8_t* buffer, int field, std::uint32_t offset, std::uint32_t count,
               std::uint8_t* target, std::uint32_t& read);
  int WriteBlob(std::uint8_t* buffer, int field, std::uint32_t offset, std::uint32_t count,
                const std::uint8_t* source);
  int TruncateBlob(std::uint8_t* buffer, int field, std::uint32_t length);
  // One open less; the last frees the buffer (changes not written with a
  // record are given up) and puts the stored reference back into `buffer`.
  int CloseBlob(std::uint8_t* buffer, int field);
  // One open less of `handle` (as OpenBlob stored it), for a stream that
  // may outlive the record buffer it opened on: `buffer` is the record
  // buffer when it still holds the handle, else nullptr. After the last
  // open a changed value still named by `buffer` stays, held for that
  // record until InsertRecord or ModifyRecord writes it or DiscardBlobs,
  // DeleteRecord or closing drops it; any other buffer is freed (and its
  // stored reference put back into `buffer`). 10030.
  int ReleaseBlob(std::int32_t handle, std::uint8_t* buffer, int field);
  // Puts in place of each BLOB handle in `buffer` the stored reference of
  // its buffer (as read or last written), as the record itself holds it: a
  // value open for reading is no change when the buffer is compared with
  // the record (an edit start, a delete).
  void ReplaceBlobHandles(std::uint8_t* buffer) const;
  // Drops every open BLOB buffer without writing it.
  void FreeBlobs();
  // Gives up what no record was written with: buffers no stream has open
  // are freed, changed ones a stream still has open go back to their value
  // as read. After a post, cancel or delete of a record buffer.
  void DiscardBlobs() noexcept;
  // How many BLOB buffers are open in this cursor (at most 128).
  std::size_t OpenBlobCount() const;

  // --- Table operations (CreateTable: cursor_create.cpp; others
  // cursor_table_ops.cpp) ---------------------------------------------------------
  // Checks every definition (10015, 15878, 9492, 9498, 10038, 10000, 10006,
  // 9487, 10022, 10027, 10023, 12292, 10026) before anything is written,
  // then has the directory create the table (13060 when it exists and not
  // `Overwrite`, 11013 when it is open in this program) and stores the
  // text-index parameters. Requires a closed, exclusive (10253), writable
  // (11013) cursor; leaves it closed. The headers are written as the cursor
  // closes; when that fails (9218) the new files are removed again.
  void CreateTable(const TTableCreateDefinition& definition);
  void EmptyTable();
  // --- Bulk load (cursor_bulk_load.cpp) ------------------------------------------
  // An exclusive load: between BeginBulkLoad and EndBulkLoad, InsertRecord
  // appends each record at the end of the data file with every check of an
  // insert (values, limits, unique keys against the index and against the
  // records loaded before it: 9729 refuses that record alone, the ones
  // before it stay) but without touching an index; EndBulkLoad then fills
  // every index from the appended slots at once, bottom-up into indexes that
  // were empty, in key order into the others (index_loader.h), and sets the
  // record count. Meanwhile the indexes do not know the new records: the
  // cursor (and every cursor of this program on the table) sees the table as
  // it was before the load, and the cursor does not move on an insert.
  // BeginBulkLoad requires an open, exclusive (10253), writable cursor
  // outside a transaction (11013), and first writes what the table holds in
  // its buffers, so that the load is one change: a program killed before
  // the table is next flushed leaves it as before the load (the table's
  // journal). When EndBulkLoad fails (9729 for keys the collation alone finds
  // equal, 9479, the file errors), everything since BeginBulkLoad is
  // discarded and the table is as before the load. `progress` (optional)
  // gets 0..100 while the indexes are filled. EndBulkLoad without a load
  // does nothing.
  void BeginBulkLoad();
  void EndBulkLoad(const std::function<void(int)>& progress = {});
  bool InBulkLoad() const { return FBulk != nullptr; }
  void DeleteTable();
  void RenameTable(std::string_view new_name);

  // --- Filters and bitmaps (cursor_filter.cpp, cursor_physical.cpp;
  // visible_set.h) ------------------------------------------------------------
  // A new, inactive filter owned by the cursor (at most 64: 9482). An
  // expression is parsed, checked and analysed now (10051 for a text that
  // does not parse or is not boolean, or a definition with neither text, tree
  // nor callback). Independent filters are kept before dependent ones.
  TFilter* AddFilter(TFilterDefinition definition);
  // `filter` null: all filters. 10050 for a filter not in the list. Each
  // re-decides bitmap mode, rebuilds the bitmaps, recounts and puts the
  // cursor on its record, or the nearest visible one when it now fails.
  void ActivateFilter(TFilter* filter);
  void DeactivateFilter(TFilter* filter);
  // Frees the filter (all with null); the handle is invalid afterwards.
  void DropFilter(TFilter* filter);
  // A new expression (a checked tree) for an active filter (10050 for one
  // that is not in the list or not active; 10051 when it is not boolean).
  void ReplaceFilterExpression(TFilter* filter, TExpTokenPtr token);
  int FilterCount() const { return static_cast<int>(FVisible.FilterCount()); }
  TFilter* Filter(int i) const { return FVisible.Filter(static_cast<std::size_t>(i)); }
  // On when a filter is active or in physical order.
  bool BitmapMode() const { return FVisible.BitmapMode(); }
  const TRecordsBitmap& VisibleRecords() const { return FVisible.Records(); }
  const TRecordsBitmap& RangeRecords() const { return FVisible.RangeRecords(); }
  const TRecordsBitmap& ActiveRecords() const { return FVisible.ActiveRecords(); }
  std::int32_t VisibleCount() const { return FVisible.Count(); }
  // Builds RangeRecords, ActiveRecords, every active filter's bitmap and
  // VisibleRecords anew (restarted when a read resynchronises).
  void RebuildBitmaps();
  // After an insert or modify of record n (bitmap mode only).
  void UpdateBitmapsForRecord(std::int32_t record_no, const std::uint8_t* buffer);
  // After a delete of record n (bitmap mode only).
  void RemoveRecordFromBitmaps(std::int32_t record_no);
  // Switches bitmap mode on or off as filters and order require (empties the
  // bitmaps when it goes off).
  void DecideBitmapMode();

 private:
  // One operation's change check: CheckForChanges (or BeginRead) when it
  // starts, EndRead when it ends, also when it fails.
  class TReadScope {
   public:
    TReadScope(TDataCursor& cursor, bool begin_read);
    ~TReadScope();
    TReadScope(const TReadScope&) = delete;
    TReadScope& operator=(const TReadScope&) = delete;

   private:
    TDataCursor& FCursor;
  };
  enum class TDir : std::int8_t { kBackward = -1, kForward = 1 };
  // A restart means another program's change was found and the cursor has
  // found its place again; a second one cannot follow while the read lock is
  // held. More than this many is damage, not a race.
  static constexpr int kMaxRestarts = 16;

  // cursor_open.cpp
  [[noreturn]] void Raise(std::uint16_t code, std::string_view text = {}) const;
  void RequireClosed() const;
  void RequireOpen() const;
  void OpenSteps();
  void VerifyHeaders();
  void AskPassword(std::string_view password);
  void LoadDescriptors();
  void RebuildLostIndexFile();
  void ReleaseOpenState() noexcept;
  void HandBackTable(bool release_table);
  void WriteTextIndexParams();
  void SelectIndex(int slot);
  TPutOptions PutOptions(bool write_computed, bool blob_empty) const;

  // cursor_navigation.cpp
  TBTree Tree();
  void SetNowhere();
  void StorePosition(const TLeafPosition& at, std::int64_t sequence);
  bool ReadCurrentLeaf(TBTree& tree, TLeafPosition& at);
  std::int64_t SequenceOf(TBTree& tree, const TLeafPosition& at);
  bool InRange(const std::uint8_t* key) const;
  bool Visible(const TLeafPosition& at) const;
  void GoFirstVisible();
  void GoLastVisible();
  TStep StepToVisible(TBTree& tree, TLeafPosition& at, TDir dir, std::int64_t& sequence);
  void SkipHiddenOnLeaf(TLeafPosition& at, TDir dir, std::int64_t& sequence) const;
  bool LocateSequence(TBTree& tree, std::int64_t target, TLeafPosition& at);
  void ChangeIndex(int slot);
  void MoveBy(std::int32_t n);
  // Whether a step in `dir` is the one the last resynchronisation left
  // pending (the record the cursor stands on); clears the mark either way.
  bool TakeResyncGap(TDir dir);
  bool StepWithinLeaf(int step);
  void LoadRecord(TDir dir);
  void CopyOut(std::uint8_t* buffer) const;
  void EditStart(std::uint8_t* buffer);

  // cursor_seek.cpp
  std::int32_t BoundSequence(const std::uint8_t* key, bool first);
  void RepositionOnCurrentRecord();
  bool SeekIndex(const std::uint8_t* key, bool nearest);
  void RestoreCrack(bool was_bof, bool was_eof);
  std::size_t PrefixLength(int field_count, int partial_length) const;
  void BuildRangeKey(bool built, const std::uint8_t* source, int field_count, bool high,
                     std::uint8_t* key) const;
  void GotoSequenceIndex(std::int32_t n);
  void ResetRange();

  // --- Record changes: internals (cursor_write*.cpp, cursor_blob.cpp) ---------
  // What the write operations keep between calls (the indexes they maintain,
  // set up once per index layout) and during one call (its undo log):
  // cursor_write_state.h.
  struct TWriteState;
  struct TWriteStateDeleter {
    void operator()(TWriteState* state) const noexcept;
  };
  // One write under its locks, undone when it fails (cursor_write.cpp).
  template <typename Change, typename Restore, typename Settle>
  void RunWrite(Change&& change, Restore&& restore, Settle&& settle);
  TWriteState& WriteState();
  void PrepareWriteIndexes();
  bool LockProtocolOptimistic() const;
  void RequireWritable() const;
  std::int32_t RecordToChange() const;
  void BeginUndo();
  void UndoWrite() noexcept;
  void RecountBounds();
  void RepositionAfterWrite(const std::uint8_t* record, std::int32_t record_no);
  void UniqueChecks(const std::uint8_t* record, const std::uint8_t* old_record);
  void CheckRoomForInsert(std::int32_t slot);
  void AddTextWords(const std::uint8_t* record, std::int32_t record_no);
  void RemoveTextWords(const std::uint8_t* record, std::int32_t record_no);
  bool ReplaceTextWords(const std::uint8_t* old_record, const std::uint8_t* new_record,
                        std::int32_t record_no);
  bool WriteRecordBlobs(std::uint8_t* buffer, std::uint8_t* image, std::int32_t record_no,
                        std::int32_t owner_no);
  void FreeRecordBlobs(const std::uint8_t* image, std::int32_t record_no);
  std::string FieldText(int field, const std::uint8_t* record);
  TBlobBuffer* BlobOfHandle(std::int32_t handle) const { return FBlobs.Find(handle); }
  TBlobBuffer* BlobOf(const std::uint8_t* buffer, int field) const;
  // A new handle for `blob` (9494 when TBlobHandles::kMaxOpen are open).
  std::int32_t AddBlob(std::unique_ptr<TBlobBuffer> blob);
  void RestoreReference(std::uint8_t* buffer, TConstFieldDescView d, const TBlobBuffer& blob) const;
  // cursor_computed.cpp
  struct TComputedState;
  struct TComputedStateDeleter {
    void operator()(TComputedState* state) const noexcept;
  };
  void CopyComputedFields(const TDataCursor& source);

  // cursor_physical.cpp
  void PhysicalFirst();
  void PhysicalLast();
  void PhysicalMoveBy(std::int32_t n);
  void PhysicalGoto(std::int32_t record_no);
  void PhysicalSequence(std::int32_t n);
  // What the visible set reads through the cursor (cursor_visible_reader.h).
  class TVisibleReader;
  void CollectRangeRecords(TRecordsBitmap& range, const TRecordsBitmap& active);
  bool CollectOutsideRange(TBTree& tree, std::int64_t total, TRecordsBitmap& range,
                           const TRecordsBitmap& active);

  // cursor_visible_order.cpp: whether sequence numbers count hidden keys,
  // and the sequence numbers of the visible keys in index order.
  bool NumbersHiddenKeys() const { return FVisible.BitmapMode() && !PhysicalOrder(); }
  void ForgetVisibleOrder() { FVisible.ForgetOrder(); }
  const TVisibleOrder& VisibleOrder();
  // An own write carries the visible order (and a sparse filter's keys) over
  // its change instead of dropping them: captured once the write holds its
  // locks and before it changes anything (`old_record`: the record as it
  // was, nullptr for an insert), carried after the commit and the bitmap
  // update (`new_record`: the record as it is, nullptr for a delete). Both
  // leave the lists dropped when they cannot tell.
  using TOrderCarry = TVisibleSet::TOrderCarry;
  TOrderCarry CaptureVisibleOrder(const std::uint8_t* old_record, std::int32_t record_no);
  void CarryVisibleOrder(const TOrderCarry& carry, const std::uint8_t* old_record,
                         const std::uint8_t* new_record, std::int32_t record_no);
  // The sequence number of `record`'s key (record `record_no`) in `tree`, 0
  // when the key is not there.
  std::int64_t KeySequence(TBTree& tree, const std::uint8_t* record, std::int32_t record_no);
  // A filter that shows few records out of many: the next visible key is
  // sought among the visible records' keys instead of walked to.
  bool JumpToVisible(TBTree& tree, TLeafPosition& at, TDir dir, std::int64_t& sequence,
                     TStep& result);

  // cursor_filter.cpp
  std::size_t FilterIndex(const TFilter* filter) const;
  void FiltersChanged();

  TDataDirectory& FDirectory;
  TDataTable* FTable = nullptr;
  bool FOpen = false;

  // Options.
  std::string FTableName;
  bool FExclusive = false;
  bool FSharedExclusive = false;
  bool FReadOnly = false;
  bool FInMemory = false;
  bool FKeepRowIds = false;
  TPasswordCallback FPasswordCallback;
  std::int32_t FReadAheadCount = 1;

  // Shape, copied at open.
  std::vector<TFieldDescBytes> FFieldDescriptors;
  std::vector<std::string> FQualifiedNames;
  std::vector<TFieldShape> FFieldShapes;
  int FFieldCount = 0;
  std::uint16_t FRecordSize = 0;
  bool FHasValueChecks = false;
  bool FHasDefaults = false;
  bool FHasComputed = false;
  bool FHasAutoInc = false;
  TLocalePair FLocale;
  TSortOrderChars FSortOrderChars{};

  // Current record and position.
  std::unique_ptr<TRecord> FCurrentRecord;
  // Where the cursor stands, its crack and the step a resynchronisation left
  // pending (cursor_position.h).
  TCursorPosition FPos;
  std::uint8_t FActiveIndex = kNoIndexSlot;
  std::string FActiveIndexName;
  TKeyContext FKeys;
  // Sys Deleted, for the active-record set and rebuilding a lost index file.
  TKeyContext FDeletedKeys;
  TDescentPath FPath;
  // Descents of a resynchronisation started inside another operation's read.
  TDescentPath FResyncPath;

  // Range.
  bool FRangeActive = false;
  std::vector<std::uint8_t> FRangeStartKey;
  std::vector<std::uint8_t> FRangeEndKey;
  std::int32_t FRangeFirstSeq = 0;
  std::int32_t FRangeLastSeq = 0;

  // The filters, the record bitmaps and the visible order (visible_set.h).
  TVisibleSet FVisible;

  // Change detection and locks.
  TChangeSnapshot FChangeSnapshot;
  bool FNoLocking = false;
  std::int32_t FLockedRecord = 0;
  bool FPostRefused = false;
  bool FResynchronizing = false;

  // BLOBs opened through this cursor, with their handles.
  TBlobHandles FBlobs;

  // Record changes (cursor_write_state.h).
  std::unique_ptr<TWriteState, TWriteStateDeleter> FWrite;
  // A bulk load under way (cursor_bulk_load.cpp).
  struct TBulkLoad;
  struct TBulkLoadDeleter {
    void operator()(TBulkLoad* load) const noexcept;
  };
  std::unique_ptr<TBulkLoad, TBulkLoadDeleter> FBulk;
  void AppendLoadedRecord(std::uint8_t* buffer);
  // Computed fields: their parsed expressions and the evaluator.
  std::unique_ptr<TComputedState, TComputedStateDeleter> FComputed;

  // Text-index parameters.
  TTextIndexParams FTextParams;
  bool FTextParamsLoaded = false;
  bool FTextParamsDirty = false;
};

}  // namespace rizoda
