// Whole-table consistency check: do the indexes, the record count, the free
// chain and the BLOB chains of one open table agree with its records?
//
// For a table open in this program (any cursor's `TDataTable`), with the
// caches as they are (changes not yet written are seen):
//   - every record slot has status 0 or 1; the active ones are counted and
//     must equal the index file's ActiveRecordCount;
//   - every active record has a RowId of its own, none above LastAutoInc
//     (the header would issue it again);
//   - the free chain from FirstFreeRecord runs through deleted slots only,
//     without a loop; with a primary index it holds every deleted slot;
//   - every index of slots 0..SecondaryCount holds exactly the keys built
//     from the active records (key and record number, as a multiset), Sys
//     Deleted one key per slot with the slot's status and RowId, Sys Text
//     exactly the words of the text-indexed fields;
//   - the trees themselves pass the B-tree checker (btree_check.h): order,
//     counts, links, fill, every page reached once;
//   - every BLOB reference of an active record names a chain that reads
//     back whole with its serial, no two values share a serial, and every
//     block of the BLOB file belongs to exactly one record's chain or to
//     the free chain.
// Every problem becomes one line of text; the result is empty when the
// table is consistent. Damage is reported, not raised; I/O errors other
// than corruption propagate. The check changes nothing on disk (records,
// pages and blocks it reads may enter the caches).
//
// The caller holds whatever lock keeps other programs from changing the
// table meanwhile (an exclusive open, or the table's write lock).
#pragma once

#include <string>
#include <vector>

#include "engine/index/field_shape.h"
#include "engine/table/data_table.h"

namespace rizoda {

struct TTableCheckOptions {
  // Check the indexes and the record count. Without, only what the data
  // and BLOB files hold themselves is checked (records, RowIds, free chain,
  // BLOB chains): what a rebuild of the indexes relies on.
  bool Indexes = true;
  // Check the BLOB chains (every block the BLOB header counts must be
  // readable).
  bool Blobs = true;
  // Passed to the B-tree checker: pages below half full count as problems.
  bool MinimumFill = true;
  // Blocks of the BLOB file that no chain reaches count as problems.
  bool UnreachableBlocks = true;
  // Stop collecting after this many problems.
  std::size_t MaxProblems = 100;
};

std::vector<std::string> CheckTable(TDataTable& table, const TTableCheckOptions& options = {});

// The full verification of a table: the header checks of its files
// (VerifyStructure of the data file, VerifyIndexHeader, VerifyBlobFile) and
// their lengths against their headers, each failure one line ("data file:
// ...", "index file: ...", "BLOB file: ..."), then CheckTable. A data-file
// header that fails ends the check there (its slots cannot be trusted);
// index descriptors that fail, or an index file shorter than its pages,
// leave the indexes unchecked; likewise the BLOB chains. Same requirements
// and errors as CheckTable.
std::vector<std::string> VerifyTable(TDataTable& table, const TTableCheckOptions& options = {});

// The part of VerifyTable about what the data and BLOB files hold: their
// headers and lengths, the records, RowIds, the free chain, the BLOB chains
// and serials. This is the damage a rebuild of the indexes cannot mend.
std::vector<std::string> VerifyDataFiles(TDataTable& table, const TTableCheckOptions& options = {});

// The text a text-indexed field contributes to Sys Text for `record`: a
// string up to its NUL, a memo's whole value read from the BLOB file; empty
// when the field is null or has no value. Raises the BLOB file's errors
// (8963 for a damaged chain).
std::string TextIndexFieldText(TDataTable& table, const TFieldShape& field,
                               const std::uint8_t* record);

}  // namespace rizoda
