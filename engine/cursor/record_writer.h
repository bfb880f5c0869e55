// `TRecordWriter`: what a cursor's record changes keep of the table's
// indexes: the indexes every insert, modify and delete maintains (set up
// once per index layout of the table), their unique checks, the words of the
// text index, and the undo log of the change in progress.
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
// The writer knows the table's files and key contexts, not the cursor: the
// cursor (cursor_write.cpp) takes the locks, moves records and BLOBs and
// finds its place afterwards, and hands the writer the texts of the
// text-indexed fields.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/index/btree.h"
#include "engine/index/field_shape.h"
#include "engine/index/keys.h"
#include "engine/index/text_index.h"
#include "engine/storage/data_file.h"
#include "engine/table/data_table.h"

namespace rizoda {

// One index a write maintains: slot 0 (when the table has a primary index)
// and the secondary slots.
struct TWriteIndex {
  int Slot = 0;
  std::string Name;  // empty for the primary index
  TKeyContext Keys;
  // This index's unique checks and insertions: each guides the next.
  TDescentPath Path = TDescentPath::MakeGuided();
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

class TRecordWriter {
 public:
  // What the writer's key contexts are built for: the cursor's fields.
  struct TShape {
    const std::vector<TFieldShape>& Fields;
    std::uint16_t RecordSize;
    TLocalePair Locale;
    std::string_view TableName;
  };
  // The text a text-indexed field holds (field number in, text out).
  using TTextOf = std::function<std::string(int field)>;

  // The maintained indexes of `table`, set up again only when its index
  // layout changed (another program or cursor added or removed an index).
  // `deleted` (Sys Deleted) is set up when it is not yet. 8965 for a text
  // index over a field that cannot hold text.
  void Prepare(TDataTable& table, const TShape& shape, TKeyContext& deleted);
  const std::vector<std::unique_ptr<TWriteIndex>>& Indexes() const { return FIndexes; }

  // The unique index whose key `record` would add a second time (for a
  // modify from `old_record`, only indexes whose key changes): its name,
  // empty for the primary index; with `keep_row_ids` also Sys Deleted
  // (the RowId). Nothing when the record may be written.
  std::optional<std::string> UniqueViolation(TIndexFile& index, const TKeyContext& deleted,
                                             const std::uint8_t* record,
                                             const std::uint8_t* old_record, bool keep_row_ids);

  // Sys Text: the words of the text-indexed fields added, removed, or only
  // those that changed replaced (true when a key changed). Logged for undo.
  bool HasTextIndex() const { return !FTextFields.empty(); }
  void AddTextWords(TIndexFile& index, const TTextIndexParams& params, const TTextOf& text,
                    std::int32_t row_id, std::int32_t record_no);
  void RemoveTextWords(TIndexFile& index, const TTextIndexParams& params, const TTextOf& text,
                       std::int32_t row_id, std::int32_t record_no);
  bool ReplaceTextWords(TIndexFile& index, const TTextIndexParams& params, const TTextOf& old_text,
                        std::int32_t old_row_id, const TTextOf& new_text, std::int32_t new_row_id,
                        std::int32_t record_no);

  // The change in progress.
  void BeginUndo(TDataTable& table) { FUndo.Begin(table.DataFile(), table.IndexFile()); }
  TWriteUndo& Undo() { return FUndo; }
  // A failed change undone (see above); `exclusive`: the cursor's table is
  // its own.
  void UndoChange(TDataTable& table, bool exclusive) noexcept;
  TDescentPath& Path() { return FPath; }
  // Sys Deleted's insertions and RowId checks.
  TDescentPath& DeletedPath() { return FDeletedPath; }
  // The cursor's current record as it was before the change.
  std::vector<std::uint8_t>& Previous() { return FPrevious; }

 private:
  std::vector<std::unique_ptr<TWriteIndex>> FIndexes;
  // The descriptor bytes the indexes were set up from.
  std::vector<std::uint8_t> FSignature;
  std::vector<std::uint8_t> FScratch;
  std::vector<std::uint8_t> FPrevious;
  // Sys Text: its key context and the fields it indexes (none: no text
  // index).
  TKeyContext FTextKeys;
  std::vector<std::uint16_t> FTextFields;
  TDescentPath FPath;
  TDescentPath FDeletedPath = TDescentPath::MakeGuided();
  TWriteUndo FUndo;
};

}  // namespace rizoda
