// `TWriteJournal`: the bytes one flush of a shared table is about to
// overwrite, kept in memory so that a flush that fails half-way can put the
// files back as they were.
//
// A shared table's write operation changes its files in place: the records,
// index pages and BLOB blocks first, the headers last. When one of those
// writes fails, the earlier ones are already on disk and the files would
// disagree (a key without its record, a record without its keys). While a
// journal is attached to a file handler (TFileHandler::SetJournal), every
// write asks it first to save the bytes about to be replaced and the file's
// length before the first write; RollBack writes the saved bytes back, newest
// first, and cuts each file to the length it had. The table holds its write
// lock throughout, so nobody else sees the intermediate state.
//
// Owned by the table that flushes; one flush at a time; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rizoda {

class TFileHandler;

class TWriteJournal {
 public:
  TWriteJournal() = default;
  TWriteJournal(const TWriteJournal&) = delete;
  TWriteJournal& operator=(const TWriteJournal&) = delete;

  // Saves what [offset, offset + count) of `file` holds now (the part inside
  // the file) and, on the file's first write, its length. A write of 0 bytes
  // (setting the end of the file) saves the bytes beyond `offset`. Raises the
  // read errors of the file (9217): a write whose old bytes cannot be saved
  // is not made.
  void Before(TFileHandler& file, std::uint64_t offset, std::size_t count);
  // Writes every saved range back, newest first, then cuts each file to its
  // old length; the files must be detached from the journal. Tries every
  // step; false when one of them failed. The journal is empty afterwards.
  bool RollBack() noexcept;
  // Forgets everything saved (the flush succeeded).
  void Clear();
  bool Empty() const { return FEntries.empty() && FSizes.empty(); }

 private:
  struct TEntry {
    TFileHandler* File;
    std::uint64_t Offset;
    std::size_t First;  // into FBytes
    std::size_t Count;
  };
  struct TSize {
    TFileHandler* File;
    std::uint64_t Size;
  };

  std::vector<TEntry> FEntries;
  std::vector<TSize> FSizes;
  std::vector<std::uint8_t> FBytes;
};

}  // namespace rizoda
