/*
 * Rebuilds a table's index file from its data file, and mends what a crash can leave in a data
 * file before the table is opened. RepairTable refuses when VerifyDataFiles reports anything.
 * Otherwise it checks the descriptors and recovers the text-index parameters, copies the index
 * file to its backup, empties it and lets TIndexLoader fill every tree; if the rebuild fails, the
 * backup is copied back. MendCrashLeftovers reads the header and slots directly through a
 * TFileHandler and records in TCrashMend everything it replaces, so UndoCrashMend can write the
 * cut bytes and the old header back.
 */
#include "engine/cursor/table_repair.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <set>

#include "base/byte_order.h"
#include "base/engine_error.h"
#include "engine/cursor/index_loader.h"
#include "engine/cursor/table_check.h"
#include "engine/index/btree.h"
#include "engine/index/keys.h"
#include "engine/index/text_index.h"
#include "engine/storage/record_image.h"
#include "engine/table/data_directory.h"

namespace rizoda {

TTableRepairResult RepairTable(TDataTable& table, const std::function<void(int)>& progress) {
  const EngineErrorContext context{.table = table.TableName(),
                                   .database = table.Directory().Path()};
  if (!table.Exclusive()) RaiseEngineError(RIZODA_NEEDEXCLACCESS, context);
  if (table.ReadOnly()) RaiseEngineError(RIZODA_OSEACCES, context);
  TTableRepairResult result;
  // The indexes are rebuilt from the records, so records that fail their own checks stop the
  // repair here, before any file is touched.
  result.Problems = VerifyDataFiles(table);
  if (!result.Problems.empty()) return result;

  TIndexFile& index = table.IndexFile();
  // An index file made anew at open holds only what the open has rebuilt;
  // its descriptors are those of a new file.
  if (table.IndexFileRecreated()) {
    index.SetNoPrimaryIndex(true);
  } else {
    // The descriptors cannot be rebuilt from the records, so they are checked against the data
    // file's fields (numbered from 1); a mismatch raises here, still before the backup.
    std::vector<TFieldShape> fields;
    for (int i = 1; i <= table.DataFile().FieldCount(); ++i) {
      TFieldDescBytes copy = table.DataFile().GetFieldDesc(i);
      fields.push_back(TFieldShape::Of(TFieldDescView(copy.data())));
    }
    index.VerifyIndexHeader(fields);
  }
  // The text index's parameters are the one thing besides the descriptors
  // that the records cannot give back; when their pages are damaged, or lie
  // beyond the end of a file cut short, the defaults take their place.
  const bool cut_short =
      index.Size() < static_cast<std::uint64_t>(index.NextPageNo()) * kIndexPageSize;
  TTextIndexParams params(table.DataFile().Locale());
  try {
    index.ReadTextIndexParams(params);
  } catch (const ERIZODAEngineError& e) {
    // Only corruption (or that read error of a file cut short) falls back to the defaults; any
    // other error propagates with nothing changed.
    if (e.EngineCode != RIZODA_INDEXCORRUPT && e.EngineCode != RIZODA_HEADERCORRUPT &&
        !(cut_short && e.EngineCode == RIZODA_READERR)) {
      throw;
    }
    // The defaults replace whatever the failed read may have left in `params`.
    params = TTextIndexParams(table.DataFile().Locale());
    result.TextParamsLost = true;
  }

  TIndexLoader loader(table, params);
  // The copy must exist before EmptyIndexFile, since the catch below restores from it.
  table.BackupIndexFile();
  result.BackupFile = table.FileName(TTableFileKind::kIndexBackup);
  try {
    index.EmptyIndexFile();
    // Every tree is empty: each is built bottom-up from its sorted keys.
    result.ActiveRecords = loader.Fill(1, progress);
    index.SetActiveRecordCount(result.ActiveRecords);
    // The emptied file gets the parameters back: the ones read, or the defaults when they were
    // lost.
    index.WriteTextIndexParams(params);
    table.FlushBuffers(false, false, true, false, true);
  } catch (...) {
    try {
      // Rebuilt pages still buffered are dropped first, so none of them is written over the
      // restored file later.
      table.DiscardBuffers(true, false);
      table.RestoreIndexFile(true, false);
    } catch (...) {  // the rebuild's error is the one to report; the backup stays
    }
    throw;
  }
  // The recreated flag is cleared only after the flush succeeds, so a failed rebuild leaves it
  // set.
  table.ClearIndexFileRecreated();
  result.Indexes = loader.IndexCount();
  result.Repaired = true;
  return result;
}

}  // namespace rizoda

namespace rizoda {

TCrashMend MendCrashLeftovers(const std::string& data_file_name, TFileList* registry) {
  TCrashMend mend;
  mend.FileName = data_file_name;
  TFileHandler file(data_file_name, registry);
  file.SetExclusive(true);
  file.Open();
  // A read-only file cannot be mended; the empty mend tells the caller that nothing changed.
  if (file.ReadOnly()) return mend;
  std::vector<std::uint8_t> header(dh::kSize);
  if (file.ReadAt(0, header.data(), header.size(), true) != header.size()) return mend;
  const TConstDataHeaderView h(header.data());
  // Headers the open refuses for reasons of their own are not a crash's.
  if (h.Encrypted() != 0 || h.FieldCount() > kMaxFieldCount || h.RecordSize() < rec::kFirstField ||
      h.NextRecordNo() < 1 || h.NextRecordNo() > kMaxRecordSlots + 1) {
    return mend;
  }
  const std::uint64_t head = DataAreaOffset(h.FieldCount());
  const std::uint64_t length = file.Size();
  if (length < head) return mend;
  const std::uint64_t size = h.RecordSize();
  // With head 1000, size 100 and length 1350, whole is 3 and torn is 50.
  const std::uint64_t whole = (length - head) / size;
  const std::uint64_t torn = (length - head) % size;
  const auto counted = static_cast<std::uint64_t>(h.NextRecordNo() - 1);
  if (whole < counted) {
    mend.Problems.push_back("data file: the header counts " + std::to_string(counted) +
                            " slots, the file holds " + std::to_string(whole));
    return mend;
  }
  // The slots beyond the count: records kept, zeros cut.
  std::vector<std::uint8_t> slot(size);
  std::uint64_t keep = counted;
  std::uint64_t zeros = 0;
  // Zero slots are counted but not kept; a record after any zero slot is refused. For example, if
  // slots 3 and 4 are zeros and slot 5 is a record, the mend stops.
  for (std::uint64_t n = counted + 1; n <= whole; ++n) {
    file.ReadAt(head + (n - 1) * size, slot.data(), slot.size());
    const bool zero = std::all_of(slot.begin(), slot.end(), [](std::uint8_t b) { return b == 0; });
    if (zero) {
      ++zeros;
      continue;
    }
    const bool record = RecordStatus(slot.data()) == kSlotActive &&
                        RecordLink(slot.data()) == static_cast<std::int32_t>(n) &&
                        RecordRowId(slot.data()) > 0;
    if (!record || zeros > 0) {
      mend.Problems.push_back("data file: slot " + std::to_string(n) +
                              " beyond the header's count of " + std::to_string(counted) +
                              (record ? " follows a slot that was never written"
                                      : " holds neither a record nor zeros"));
      return mend;
    }
    keep = n;
  }
  // The slots after the last record kept hold only zeros and are cut.
  const std::uint64_t cut_slots = whole - keep;
  // LastAutoInc against the RowIds of the slots kept.
  std::int32_t highest = 0;
  // Only the bytes before the first field are read, which is enough for the status and RowId.
  for (std::uint64_t n = 1; n <= keep; ++n) {
    file.ReadAt(head + (n - 1) * size, slot.data(), rec::kFirstField);
    if (RecordStatus(slot.data()) == kSlotActive) {
      highest = std::max(highest, RecordRowId(slot.data()));
    }
  }
  const std::int32_t last_auto_inc = h.LastAutoInc();
  const bool raise_auto_inc = highest > last_auto_inc;
  // Nothing to mend: the file is left untouched and the mend has no changes.
  if (keep == counted && cut_slots == 0 && torn == 0 && !raise_auto_inc) return mend;
  // The free chain is checked only when a change is about to be written, against the slots that
  // will remain.
  if (h.FirstFreeRecord() < 0 || static_cast<std::uint64_t>(h.FirstFreeRecord()) > keep) {
    mend.Problems.push_back("data file: the free-slot chain starts beyond the slots");
    return mend;
  }

  mend.OldHeader = header;
  mend.OldLength = length;
  const std::uint64_t new_length = head + keep * size;
  // The saved bytes cover both the torn tail and the zero slots. With head 1000, size 100, length
  // 1350 and keep 2, new_length is 1200 and 150 bytes are kept for the undo.
  mend.CutBytes.resize(static_cast<std::size_t>(length - new_length));
  if (!mend.CutBytes.empty()) file.ReadAt(new_length, mend.CutBytes.data(), mend.CutBytes.size());
  if (torn != 0) {
    mend.Changes.push_back("data file: a slot cut short at the end (" + std::to_string(torn) +
                           " bytes) removed");
  }
  if (cut_slots != 0) {
    mend.Changes.push_back("data file: " + std::to_string(cut_slots) +
                           " slot(s) beyond the header's count that were never written removed");
  }
  if (keep != counted) {
    mend.Changes.push_back("data file: " + std::to_string(keep - counted) +
                           " record(s) beyond the header's count (slots " +
                           std::to_string(counted + 1) + ".." + std::to_string(keep) +
                           ") kept; the header counts " + std::to_string(keep) + " slots");
  }
  if (raise_auto_inc) {
    mend.Changes.push_back("data file: LastAutoInc raised from " + std::to_string(last_auto_inc) +
                           " to " + std::to_string(highest) + ", the highest RowId of the records");
  }
  std::vector<std::uint8_t> mended = header;
  TDataHeaderView m(mended.data());
  m.SetNextRecordNo(static_cast<std::int32_t>(keep + 1));
  if (raise_auto_inc) m.SetLastAutoInc(highest);
  // Other programs holding the table see it changed.
  m.SetChangeCount(h.ChangeCount() + 1);
  if (new_length != length) file.Truncate(new_length);
  file.WriteAt(0, mended.data(), mended.size());
  file.Flush();
  file.Close();
  return mend;
}

void UndoCrashMend(const TCrashMend& mend, TFileList* registry) {
  // A mend that refused or found nothing changed no file, so there is nothing to put back.
  if (mend.Changes.empty()) return;
  TFileHandler file(mend.FileName, registry);
  file.SetExclusive(true);
  file.Open();
  // Writing the cut bytes at the mended length extends the file back to OldLength.
  const std::uint64_t kept = mend.OldLength - mend.CutBytes.size();
  if (!mend.CutBytes.empty()) file.WriteAt(kept, mend.CutBytes.data(), mend.CutBytes.size());
  // The old header restores NextRecordNo, LastAutoInc and ChangeCount together.
  file.WriteAt(0, mend.OldHeader.data(), mend.OldHeader.size());
  file.Flush();
  file.Close();
}

}  // namespace rizoda
