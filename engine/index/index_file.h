// `TIndexFile`: a table's index file (".IDX") as a whole — its header page
// with the 33 index descriptors, the descriptor operations, change
// detection, emptying, verification, page transfers, and the private file of
// temporary indexes. The B-tree (page cache and tree operations) sits on top
// of it and on `TPage`.
//
// One object per open table, owned by the table (`TDataTable`), which also
// owns the `TTableState` the object points to: the table name for errors, the
// session settings (ForceBufferFlush), the Encrypted flag (every page image,
// header included, is scrambled with the data seed on disk) and the
// WrittenTo flag that every write sets.
//
// The header lives in memory. Every change of a header field or descriptor
// sets the header-changed flag; `WriteIndexHeader` writes the page and clears
// it. Other programs notice changes through `ChangeCount`, which every header
// write (and `TouchIndexHeader`) increments.
//
// Descriptor slots: 0 primary, 1..SecondaryCount secondary, 31 Sys Deleted,
// 32 Sys Text. A descriptor "definition" is 120 bytes in the descriptor
// layout filled by the caller, with KeySize and KeyFieldCount computed.
//
// Temporary indexes keep their pages in a private file created when the
// first one is added and removed when this file closes; their descriptors
// are never written to disk (they are left out of the written header).
//
// Not thread-safe: a table is used by one session at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/index/field_shape.h"
#include "engine/index/index_file_layout.h"
#include "engine/index/page.h"
#include "engine/index/page_cache.h"
#include "engine/index/text_index.h"
#include "engine/storage/file_handler.h"
#include "engine/storage/table_state.h"

namespace rizoda {

class TWrittenImages;

using TIndexDescBytes = std::array<std::uint8_t, kIndexDescSize>;

class TIndexFile : public TFileHandler {
 public:
  // `state` (may be null: a private default state) must outlive the object.
  explicit TIndexFile(std::string file_name, TTableState* state = nullptr,
                      TFileList* registry = nullptr);
  ~TIndexFile() override;

  // How the private file of temporary indexes is named: a function returning
  // a file name that does not exist yet (the session's temporary-name rule).
  // Without one, names beside the index file are used.
  void SetTempFileNamer(std::function<std::string()> namer) { FTempNamer = std::move(namer); }

  // --- File ------------------------------------------------------------------
  // Creates the file (empty, exclusive) and sets up the in-memory header of a
  // new file: FormatVersion 5, NextPageNo 1, slot 31 "Sys Deleted" (KeySize
  // 5), slot 32 "Sys Text" (KeySize 68, FULL), the header-changed flag set.
  // Nothing is written until the next WriteIndexHeader.
  void Create() override;
  // Opens the file and reads the header. 12035 when FormatVersion is not 5,
  // 8961 when SecondaryCount is above 32, 9217 when the header cannot be read
  // whole; the file is closed again on any failure.
  void Open() override;
  // Drops every cached page and the temporary descriptors from the
  // in-memory header, closes and removes the temporary file, then closes the
  // file. Nothing is written (the table flushes before).
  void Close() override;

  // Reads page 0 into the in-memory header (unscrambling it) and clears the
  // header-changed flag. 9217 on a short read.
  void ReadIndexHeader();
  // Compares page 0's ChangeCount with the in-memory one (reading only
  // those 4 bytes unless a write journal is attached); when they differ it
  // reads the whole page, checks it, replaces the in-memory header
  // (temporary descriptors are kept after the new secondary indexes while
  // there is room) and returns true. The caller then drops its cached pages.
  // 12035 / 8961 as at open for a header that cannot be used, 9217 when the
  // bytes cannot be read.
  bool IndexHeaderChangedOnDisk();
  // When `force` or the header-changed flag is set: ChangeCount + 1, writes
  // page 0 without the temporary descriptors (scrambled when encrypted), sets
  // the table's WrittenTo, clears the flag and returns true. Otherwise false.
  bool WriteIndexHeader(bool force = false);
  // ChangeCount + 1 and the header-changed flag set, WrittenTo set, without
  // writing (the index file's part of marking a table changed).
  void TouchIndexHeader();
  // Empties the file: cuts it to the header page (flushing when the session
  // asks for it), FormatVersion 5, NextPageNo 1, ActiveRecordCount 0, and the
  // root, free and parameter pages of all 33 slots 0; descriptors otherwise
  // stay. Temporary indexes are emptied likewise. Every cached page is
  // dropped: none of them exists any more.
  void EmptyIndexFile();
  // Checks the in-memory header against the table's fields (see the
  // verification rules in index_file.cpp); 12035 for a FormatVersion other
  // than 5, 8961 for anything else.
  void VerifyIndexHeader(std::span<const TFieldShape> fields) const;

  // --- Descriptors -----------------------------------------------------------
  // A copy of slot 0..32; slot 255 (no index) gives 120 zero bytes.
  TIndexDescBytes GetIndexDesc(int slot) const;
  // The 32 bytes of a slot's KeyFields.
  std::array<std::uint8_t, 2 * kMaxKeyFields> GetKeyFields(int slot) const;
  // A read-only look at a slot's descriptor (0..32), valid while the header
  // is not re-read.
  TIndexDescView Desc(int slot) const;

  // Defines the primary index. 9993 when one is defined, 9487 for more than
  // 16 key fields; no key fields: the table gets no primary index. 12292 for
  // a BLOB key field, 10023 for a field number that names no field, 10026
  // when KeySize is not what the key fields add up to.
  void SetPrimaryIndex(const TIndexDescBytes& definition, std::span<const TFieldShape> fields);
  // Adds a secondary index in slot SecondaryCount + 1 and returns the slot.
  // Checks in order: 9487 (30 secondary indexes or more than 16 key fields),
  // 10010 (empty name), 10022 (name not starting with a letter, "_" or a
  // byte 128..254), 10027 (a secondary index of that name), 12292 (BLOB key
  // field), then 10023 and 10026 as above. A temporary index creates the
  // temporary file when it is the first.
  int AddIndexDesc(const TIndexDescBytes& definition, std::span<const TFieldShape> fields);
  // Slot 0: the table has no primary index any more. Slot s > 0 with
  // `remove`: the slots after it move down and SecondaryCount decreases; the
  // removed index's pages stay unreachable in the file. 10055 for a slot
  // that is not a secondary index in use (or 31, 32).
  void DeleteIndexDesc(int slot, bool remove);
  // Replaces a descriptor (Sys Text at table creation): every field from
  // the definition except FreePage and ParamPage; RootPage 0, byte 94 and
  // bytes 102..119 zero.
  void SetIndexDesc(int slot, const TIndexDescBytes& definition);
  // Gives a slot a new name and key fields (32 bytes of KeyFields).
  void RenameIndexDesc(int slot, std::string_view name,
                       const std::array<std::uint8_t, 2 * kMaxKeyFields>& key_fields);
  // Case-insensitive search (trimmed) over slots 0..SecondaryCount.
  bool IndexNameExists(std::string_view name) const { return FindIndexName(name) >= 0; }
  // The slot of that name among 0..SecondaryCount, or -1.
  int FindIndexName(std::string_view name) const;
  // Setting zeroes slot 0 except FreePage, byte 95 and ParamPage.
  void SetNoPrimaryIndex(bool no_primary);
  // The page settings of a slot's index. 8961 when its descriptor cannot
  // describe pages (key size 0 or above 526, unknown compression, ...).
  TPageFormat PageFormat(int slot) const;

  // --- Header fields -----------------------------------------------------------
  int SecondaryCount() const { return Header().SecondaryCount(); }
  bool NoPrimaryIndex() const { return Header().NoPrimaryIndex(); }
  std::int32_t ChangeCount() const { return Header().ChangeCount(); }
  std::int32_t NextPageNo() const { return Header().NextPageNo(); }
  std::int32_t RootPage(int slot) const { return Desc(slot).RootPage(); }
  void SetRootPage(int slot, std::int32_t page);
  std::int32_t FreePage(int slot) const { return Desc(slot).FreePage(); }
  void SetFreePage(int slot, std::int32_t page);
  std::int32_t ParamPage() const { return Desc(kSysTextSlot).ParamPage(); }
  void SetParamPage(std::int32_t page);
  std::int32_t ActiveRecordCount() const { return Header().ActiveRecordCount(); }
  void SetActiveRecordCount(std::int32_t count);
  void IncActiveRecordCount() { SetActiveRecordCount(ActiveRecordCount() + 1); }
  // Never below 0.
  void DecActiveRecordCount();
  bool HeaderChanged() const { return FHeaderChanged; }
  // The in-memory header page (tests, diagnostics).
  std::span<const std::uint8_t, kIndexPageSize> HeaderBytes() const { return FHeader; }
  // Whether the temporary file exists.
  bool HasTempFile() const { return FTempFile != nullptr; }

  // --- Pages -------------------------------------------------------------------
  // Whether `page` may be read: 1 <= page < next-page counter of the
  // regular file or of the temporary file.
  bool ValidPageNo(std::int32_t page, bool temporary) const;
  // The number of a page appended at the end of the regular or temporary
  // file: the next-page counter, which then advances (the regular one sets
  // the header-changed flag). 9479 beyond page 2,000,000,000 or a file of
  // 4,000,000,000 bytes.
  std::int32_t AppendPageNo(bool temporary);
  // Reads page `page` into `image` (4096 bytes), unscrambled. 8965 for a page
  // number outside the file (ValidPageNo), 9217 when it cannot be read whole.
  void ReadPageImage(std::int32_t page, bool temporary, std::uint8_t* image);
  // Writes `count` consecutive page images starting at page `first` with one
  // write (scrambling copies when encrypted) and sets WrittenTo. 8965 for a
  // page number outside the file, 9218 on a failed write.
  void WritePageImages(std::int32_t first, bool temporary, const std::uint8_t* images,
                       std::size_t count);

  // Reads page `page_no` into `page` (set up for its index) and unpacks it;
  // with `header_only` the entries are left out (pages from a free chain).
  // 8965 for a page number outside the file or an image whose counts,
  // lengths, D or Z bytes do not fit the page; 9217 for a failed read.
  void ReadPage(TPage& page, std::int32_t page_no, bool temporary, bool header_only = false);
  // Packs consecutive pages (page numbers first, first + 1, ...) where they
  // changed and writes them with one write, over only the bytes that may
  // differ from what the file holds; clears their modified flags. 8965 for a
  // page that does not fit or is out of sequence, 9218 for a failed write
  // (the pages stay modified and are written whole next time).
  void WritePages(std::span<TPage* const> pages, bool temporary);

  // --- Page cache (page_cache.h) ----------------------------------------------
  // Pages are cached per descriptor slot; `slot` is always the index the
  // page belongs to. Slot 32's parameter pages never enter the cache: they
  // are read and written whole by Read/WriteTextIndexParams.
  //
  // The page `page_no` of `slot`'s index, pinned: from the cache, or read
  // from disk (only the header with `empty`). Before a read from disk `hook`
  // (when given, and unless the session checks for changes strictly anyway)
  // may find the table changed by another program; it has then dropped the
  // caches and FetchPage returns nullptr ("restart": the caller starts its
  // operation again from the root). 8965 for page 0, a page outside the file
  // (the page to be appended included) or a page that cannot be unpacked;
  // 9217 for a failed read; errors of a flush that makes room.
  TPage* FetchPage(int slot, std::int32_t page_no, TReadHook* hook, bool empty = false) {
    return FCache->FetchPage(slot, page_no, hook, empty);
  }
  // The same as a handle that releases the pin; empty on "restart".
  TPageRef Fetch(int slot, std::int32_t page_no, TReadHook* hook, bool empty = false) {
    return TPageRef(FCache.get(), FCache->FetchPage(slot, page_no, hook, empty));
  }
  // Gives up one pin of a page from FetchPage or AllocPage.
  void ReleasePage(TPage* page) noexcept { FCache->ReleasePage(page); }
  // A pinned, cleared, modified page for `slot`'s index (type 0, no entries,
  // no links): the head of the index's free chain, or a page appended at the
  // end of the regular or temporary file. 9479 when the file is full; 8965
  // when the free chain is damaged (a link outside the file or to itself, or
  // a head that is a page in use).
  TPage* AllocPage(int slot) { return FCache->AllocPage(slot); }
  // Puts a page (still pinned by the caller) on `slot`'s free chain: it
  // keeps its type, loses its entries and links, and becomes the head.
  void DisposePage(int slot, TPage* page) { FCache->DisposePage(slot, page); }
  // Writes every modified, unpinned page of the regular indexes (slots 0..30
  // that are not temporary, 31 and 32) or of the temporary ones, in runs of
  // consecutive page numbers with one write each, in ascending order. True
  // when anything was written. 9218 on a failed write (the pages of that run
  // stay modified).
  bool FlushPages(bool temporary);
  // Drops every cached page of the regular or of the temporary indexes
  // without writing (and, for the regular ones, what is known of the pages
  // on disk).
  void DiscardPages(bool temporary);
  // Shrinks every slot's cache towards its initial capacity, giving up the
  // least recently used unmodified, unpinned pages (after one flush when
  // none can be given up and the write lock is not held).
  void TrimPageCache() { FCache->TrimPageCache(); }
  // The pinned root page of `slot`'s index, or nullptr when it has none;
  // fetched again while the hook asks for a restart.
  TPage* GetRootPage(int slot, TReadHook* hook);
  TPageCache& Cache() { return *FCache; }
  const TPageCache& Cache() const { return *FCache; }
  // The state shared with the owning table (settings, lock state).
  const TTableState& TableState() const { return *FState; }

  // --- Text-index parameters (slot 32's parameter pages) ------------------------
  // Loads the parameters: the defaults when slot 32 has no parameter page,
  // else the chain's stream (the language of `params` is kept). 8965 for a
  // damaged chain (a page outside the file or not a parameter page, a loop,
  // an item that does not fit); `params` is then unchanged.
  void ReadTextIndexParams(TTextIndexParams& params);
  // Stores the parameters in slot 32's chain, reusing its pages, appending
  // more when needed and putting surplus pages on slot 32's free chain.
  // Default parameters of a table without a chain are not written (a new
  // table's file stays one page). Returns whether anything was written.
  bool WriteTextIndexParams(const TTextIndexParams& params);

  // Where a corruption error about page `page_no` or index slot `slot`
  // points (RaiseCorrupt).
  static TFilePlace PagePlace(std::int64_t page_no) {
    return TFilePlace::At(TFilePlace::TUnit::kPage, page_no, 1, kIndexPageSize, kIndexPageSize);
  }
  static TFilePlace SlotPlace(int slot) {
    return TFilePlace::At(TFilePlace::TUnit::kIndexSlot, slot, 0, ih::kIndexDescs, kIndexDescSize);
  }

 private:
  TIndexHeaderView Header() const {
    return TIndexHeaderView(const_cast<std::uint8_t*>(FHeader.data()));
  }
  TIndexDescView MutableDesc(int slot) { return TIndexHeaderView(FHeader.data()).Desc(slot); }
  void Changed() { FHeaderChanged = true; }
  void InitNewHeader();
  void CheckHeaderPage(const std::uint8_t* page);
  void ReadHeaderPage(std::uint8_t* page);
  void CheckDefinition(const TIndexDescBytes& definition, std::span<const TFieldShape> fields,
                       std::string_view index_name) const;
  void ClearTemporaryDescriptors(std::uint8_t* header) const;
  void CreateTempFile();
  void CloseTempFile();
  TFileHandler& PageFile(bool temporary);
  const TTableState& State() const { return *FState; }
  void VerifySlot(int slot, std::span<const TFieldShape> fields) const;
  std::vector<std::int32_t> ParamChain();
  void WriteImagesInPlace(std::int32_t first, bool temporary, std::uint8_t* images,
                          std::size_t count);
  void WriteKnownImages(std::span<TPage* const> pages);
  void VerifyPageNumbers(int slot) const;

  TTableState FOwnState;
  TTableState* FState;
  std::array<std::uint8_t, kIndexPageSize> FHeader{};
  bool FHeaderChanged = false;
  std::function<std::string()> FTempNamer;
  std::unique_ptr<TFileHandler> FTempFile;
  std::int32_t FTempNextPageNo = 1;
  std::unique_ptr<TPageCache> FCache;
  std::unique_ptr<TWrittenImages> FWritten;  // regular pages as last written
};

}  // namespace rizoda
