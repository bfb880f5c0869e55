// Rebuilding a table's index file from its data file: every index's tree,
// Sys Deleted, Sys Text and the record count are made anew from the record
// slots, with the index descriptors (the definitions) kept.
//
// The index file is derived data: everything in it but the descriptors and
// the text-index parameters follows from the records. The data file is not:
// a repair never changes it. When the records themselves, their RowIds, the
// free-slot chain or the BLOB chains are damaged (CheckTable without the
// indexes), nothing is rebuilt and the damage is returned: guessing at lost
// records would hide the loss.
//
// The index file is first copied to the table's ".IBK" backup (after the
// buffers are written), which is kept; when the rebuild fails half-way, the
// backup is copied back, so the index file is either rebuilt whole or as it
// was.
//
// The table must be open exclusively in this program (no other cursor, no
// other program), writable and outside a transaction; one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/table/data_table.h"

namespace rizoda {

struct TTableRepairResult {
  // False when the data file is damaged: `Problems` tells where, and no
  // file was changed.
  bool Repaired = false;
  std::vector<std::string> Problems;
  // The copy of the index file as it was (empty when nothing was copied).
  std::string BackupFile;
  std::int32_t ActiveRecords = 0;
  // Indexes rebuilt, Sys Deleted and Sys Text included.
  int Indexes = 0;
  // The text-index parameters could not be read; the defaults were stored.
  bool TextParamsLost = false;
};

// Rebuilds the indexes and the record count of `table` (see above).
// `progress` (optional) is called with 0..100 as the indexes are built.
// Raises 10253 when the table is not exclusive, 11013 when it is
// read-only; 8961 / 12035 when the index descriptors themselves are
// damaged (they cannot be rebuilt from the records); 9729 when records
// share the key of a unique index (the index file is restored); and the
// file layer's errors (9217, 9218, ...), after which the index file is
// restored from the backup when the rebuild had begun.
TTableRepairResult RepairTable(TDataTable& table, const std::function<void(int)>& progress = {});

}  // namespace rizoda

namespace rizoda {

// What only a crash can leave in a data file, mended before the table is
// opened (a program without a journal died between writing a record and
// writing the header that counts it; such a file fails every open with
// 8961):
// - a slot cut short at the end of the file (a record write that stopped):
//   cut off;
// - slots beyond the header's count that hold no record (the file was
//   extended, the record never written: all bytes zero): cut off;
// - slots beyond the header's count that hold a whole record (its status
//   active, its own slot number, a RowId): kept, and the header counts
//   them (NextRecordNo);
// - LastAutoInc behind the highest RowId of the slots (without a wrap):
//   raised to it.
// Anything else about the slots and the header's counts (fewer slots than
// counted, a slot beyond the count that is neither a record nor zeros, a
// zero slot before a record) cannot be told from a crash: `Problems` says
// what, and nothing is changed. Tables with a password are left alone. The
// data file is opened exclusively meanwhile. Raises the file errors.
struct TCrashMend {
  // One line per change made; empty when nothing needed mending.
  std::vector<std::string> Changes;
  // Damage a crash does not explain; nothing was changed.
  std::vector<std::string> Problems;
  // What the mend replaced, for UndoCrashMend.
  std::string FileName;
  std::vector<std::uint8_t> OldHeader;
  std::uint64_t OldLength = 0;
  std::vector<std::uint8_t> CutBytes;
};
TCrashMend MendCrashLeftovers(const std::string& data_file_name, TFileList* registry = nullptr);
// Puts the data file back as it was before `mend` (a repair that refused
// after it changes nothing). Raises the file errors.
void UndoCrashMend(const TCrashMend& mend, TFileList* registry = nullptr);

}  // namespace rizoda
