#include "engine/index/index_file.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <string>
#include <vector>

#include "base/collation.h"
#include "base/engine_error.h"
#include "engine/index/written_images.h"
#include "engine/storage/scramble.h"

namespace rizoda {
namespace {

// Blanks and control bytes around a name. No byte of a CP932 double-byte
// character is below 0x40, so cutting them never splits a character.
std::string_view TrimName(std::string_view name) {
  while (!name.empty() && static_cast<std::uint8_t>(name.front()) <= ' ') name.remove_prefix(1);
  while (!name.empty() && static_cast<std::uint8_t>(name.back()) <= ' ') name.remove_suffix(1);
  return name;
}

bool SameName(std::string_view a, std::string_view b) {
  return CompareStrings(TLocalePair{}, TrimName(a), TrimName(b), true) == 0;
}

// A secondary index name starts with a letter, "_" or a byte 128..254.
bool ValidFirstChar(std::string_view trimmed) {
  if (trimmed.empty()) return false;
  const auto c = static_cast<std::uint8_t>(trimmed.front());
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}

bool ValidSlot(int slot) {
  return slot >= 0 && slot < kIndexSlotCount;
}

// Bytes 90..93 (FreePage), 95 and 96..99 (ParamPage) survive when slot 0
// is cleared for a table without a primary index.
void ClearPrimarySlot(std::uint8_t* d) {
  std::uint8_t keep[10];
  std::memcpy(keep, d + idd::kFreePage, sizeof keep);
  std::memset(d, 0, kIndexDescSize);
  std::memcpy(d + idd::kFreePage, keep, sizeof keep);
  d[idd::kReserved94] = 0;
}

// Whether the 4-byte ChangeCount at the start of page 0 still holds the
// in-memory value. Every header write moves the counter, so an equal counter
// means an unchanged header. Scrambling runs byte by byte from the start of
// the page, so the first four bytes unscramble on their own.
bool ChangeCountOnDiskMatches(TIndexFile& file) {
  static_assert(ih::kChangeCount == 0);
  std::uint8_t bytes[sizeof(std::int32_t)];
  file.ReadAt(0, bytes, sizeof bytes);
  if (file.TableState().Encrypted) ScrambleBytes(bytes, sizeof bytes, kDataSeed);
  return GetLEI32(bytes) == file.ChangeCount();
}

}  // namespace

TIndexFile::TIndexFile(std::string file_name, TTableState* state, TFileList* registry)
    : TFileHandler(std::move(file_name), registry),
      FState(state != nullptr ? state : &FOwnState),
      FCache(std::make_unique<TPageCache>(*this)),
      FWritten(std::make_unique<TWrittenImages>()) {
  if (!FState->TableName.empty()) SetTableName(FState->TableName);
  if (!FState->Directory.empty()) SetDatabaseName(FState->Directory);
}

TIndexFile::~TIndexFile() {
  CloseTempFile();
}

// --- File -------------------------------------------------------------------

void TIndexFile::InitNewHeader() {
  FHeader.fill(0);
  TIndexHeaderView h(FHeader.data());
  h.SetFormatVersion(kIndexFormatVersion);
  h.SetNextPageNo(1);
  TIndexDescView deleted = h.Desc(kSysDeletedSlot);
  deleted.SetIndexName(kSysDeletedName);
  deleted.SetKeySize(kSysDeletedKeySize);
  deleted.SetCompression(kCompressNone);
  TIndexDescView text = h.Desc(kSysTextSlot);
  text.SetIndexName(kSysTextName);
  text.SetKeySize(kSysTextKeySize);
  text.SetCompression(kCompressFull);
  h.SetActiveRecordCount(0);
  Changed();
}

void TIndexFile::Create() {
  FCache->DiscardAll();
  FWritten->Clear();
  CloseTempFile();
  TFileHandler::Create();
  InitNewHeader();
}

void TIndexFile::Open() {
  FCache->DiscardAll();
  FWritten->Clear();
  CloseTempFile();
  TFileHandler::Open();
  try {
    ReadIndexHeader();
  } catch (...) {
    try {
      TFileHandler::Close();
    } catch (...) {
      // The header error is the one to report.
    }
    throw;
  }
}

void TIndexFile::Close() {
  FCache->DiscardAll();
  FWritten->Clear();
  ClearTemporaryDescriptors(FHeader.data());
  CloseTempFile();
  TFileHandler::Close();
}

void TIndexFile::ReadHeaderPage(std::uint8_t* page) {
  ReadAt(0, page, kIndexPageSize);
  if (State().Encrypted) ScrambleBytes(page, kIndexPageSize, kDataSeed);
}

void TIndexFile::CheckHeaderPage(const std::uint8_t* page) {
  const TIndexHeaderView h(const_cast<std::uint8_t*>(page));
  if (h.FormatVersion() != kIndexFormatVersion)
    RaiseCorrupt(RIZODA_OLDVERSION, "format version", TFilePlace::Header());
  if (h.SecondaryCount() > 32)
    RaiseCorrupt(RIZODA_HEADERCORRUPT, "secondary index count", TFilePlace::Header());
}

void TIndexFile::ReadIndexHeader() {
  std::array<std::uint8_t, kIndexPageSize> page;
  ReadHeaderPage(page.data());
  CheckHeaderPage(page.data());
  FHeader = page;
  FHeaderChanged = false;
  FWritten->Clear();
}

bool TIndexFile::IndexHeaderChangedOnDisk() {
  // A reader compares only the counter (most checks find nothing new). A
  // writer reads the whole page: its journal keeps the bytes the header
  // write will replace, which spares a read before that write.
  if (Journal() == nullptr && ChangeCountOnDiskMatches(*this)) return false;
  std::array<std::uint8_t, kIndexPageSize> page;
  ReadHeaderPage(page.data());
  if (TIndexHeaderView(page.data()).ChangeCount() == ChangeCount()) return false;
  CheckHeaderPage(page.data());
  // Another program wrote: no page on disk is known any more.
  FWritten->Clear();
  // Temporary indexes are this session's own: they follow the other
  // program's secondary indexes while there is room.
  std::vector<TIndexDescBytes> temporary;
  for (int s = 1; s <= std::min(SecondaryCount(), kMaxSecondaryIndexes); ++s) {
    if (Desc(s).Temporary()) temporary.push_back(GetIndexDesc(s));
  }
  FHeader = page;
  TIndexHeaderView h(FHeader.data());
  for (const TIndexDescBytes& d : temporary) {
    if (h.SecondaryCount() >= kMaxSecondaryIndexes) break;
    h.SetSecondaryCount(static_cast<std::uint8_t>(h.SecondaryCount() + 1));
    std::memcpy(h.Desc(h.SecondaryCount()).Bytes(), d.data(), kIndexDescSize);
  }
  FHeaderChanged = false;
  return true;
}

// Leaves the temporary descriptors out of `header`: the secondary indexes
// that are not temporary move down over them, keeping their order, and the
// freed slots become zero. (When the temporary ones are the last slots in
// use, as they should be, this just zeroes them.)
void TIndexFile::ClearTemporaryDescriptors(std::uint8_t* header) const {
  TIndexHeaderView h(header);
  const int count = std::min<int>(h.SecondaryCount(), kMaxSecondaryIndexes);
  int kept = 0;
  for (int s = 1; s <= count; ++s) {
    if (h.Desc(s).Temporary()) continue;
    ++kept;
    if (kept != s) std::memcpy(h.Desc(kept).Bytes(), h.Desc(s).Bytes(), kIndexDescSize);
  }
  if (kept == count) return;
  for (int s = kept + 1; s <= count; ++s) std::memset(h.Desc(s).Bytes(), 0, kIndexDescSize);
  h.SetSecondaryCount(static_cast<std::uint8_t>(kept));
}

bool TIndexFile::WriteIndexHeader(bool force) {
  if (!force && !FHeaderChanged) return false;
  const std::int32_t count = ChangeCount() + 1;
  std::array<std::uint8_t, kIndexPageSize> page = FHeader;
  TIndexHeaderView written(page.data());
  written.SetChangeCount(count);
  written.SetHeaderChangedFlag(FHeaderChanged ? 1 : 0);
  ClearTemporaryDescriptors(page.data());
  if (State().Encrypted) ScrambleBytes(page.data(), kIndexPageSize, kDataSeed);
  WriteAt(0, page.data(), kIndexPageSize);
  // Counted only once written, so a failed write leaves memory as it was.
  TIndexHeaderView(FHeader.data()).SetChangeCount(count);
  FState->WrittenTo = true;
  FHeaderChanged = false;
  return true;
}

void TIndexFile::TouchIndexHeader() {
  TIndexHeaderView h(FHeader.data());
  h.SetChangeCount(h.ChangeCount() + 1);
  Changed();
  FState->WrittenTo = true;
}

void TIndexFile::EmptyIndexFile() {
  FCache->DiscardAll();
  FWritten->Clear();
  Truncate(kIndexPageSize);
  if (State().S().ForceBufferFlush) Flush();
  if (FTempFile != nullptr) FTempFile->Truncate(0);
  FTempNextPageNo = 1;
  TIndexHeaderView h(FHeader.data());
  h.SetFormatVersion(kIndexFormatVersion);
  h.SetNextPageNo(1);
  h.SetActiveRecordCount(0);
  for (int s = 0; s < kIndexSlotCount; ++s) {
    TIndexDescView d = h.Desc(s);
    d.SetRootPage(0);
    d.SetFreePage(0);
    d.SetParamPage(0);
  }
  Changed();
}

// --- Temporary file -------------------------------------------------------------

void TIndexFile::CreateTempFile() {
  std::string name;
  if (FTempNamer) {
    name = FTempNamer();
  } else {
    const std::string& own = FileName();
    const std::size_t dot = own.rfind('.');
    const std::string stem = dot == std::string::npos ? own : own.substr(0, dot);
    for (int n = 0; name.empty() || Registry().FileExists(name, InMemory()); ++n) {
      name = stem + "~" + std::to_string(n) + ".IDX";
    }
  }
  auto file = std::make_unique<TFileHandler>(name, &Registry());
  file->SetInMemory(InMemory());
  file->SetTemporary(true);
  file->SetTableName(TableName());
  file->SetDatabaseName(DatabaseName());
  file->Create();
  FTempFile = std::move(file);
  FTempNextPageNo = 1;
}

void TIndexFile::CloseTempFile() {
  if (FTempFile == nullptr) return;
  try {
    FTempFile->Close();  // a temporary file is removed at its last close
  } catch (...) {
    // Nothing of a temporary file is worth an error at close.
  }
  FTempFile.reset();
  FTempNextPageNo = 1;
}

TFileHandler& TIndexFile::PageFile(bool temporary) {
  if (!temporary) return *this;
  if (FTempFile == nullptr) RaiseCorrupt(RIZODA_INDEXCORRUPT, "no temporary index file");
  return *FTempFile;
}

// --- Pages ----------------------------------------------------------------------

void TIndexFile::DiscardPages(bool temporary) {
  FCache->DiscardPages(temporary);
  if (!temporary) FWritten->Clear();
}

bool TIndexFile::FlushPages(bool temporary) {
  // Nothing of a temporary index exists on disk before its file does.
  if (temporary && FTempFile == nullptr) return false;
  return FCache->FlushPages(temporary);
}

TPage* TIndexFile::GetRootPage(int slot, TReadHook* hook) {
  for (;;) {
    const std::int32_t root = RootPage(slot);
    if (root == 0) return nullptr;
    if (TPage* page = FCache->FetchPage(slot, root, hook, false)) return page;
  }
}

bool TIndexFile::ValidPageNo(std::int32_t page, bool temporary) const {
  const std::int32_t next = temporary ? FTempNextPageNo : NextPageNo();
  return page >= 1 && page < next;
}

std::int32_t TIndexFile::AppendPageNo(bool temporary) {
  const std::int64_t next = temporary ? FTempNextPageNo : NextPageNo();
  if (next < 1) RaiseCorrupt(RIZODA_HEADERCORRUPT, "next page number", TFilePlace::Header());
  if (next > kMaxIndexPages ||
      next * static_cast<std::int64_t>(kIndexPageSize) + static_cast<std::int64_t>(kIndexPageSize) >
          kMaxIndexFileBytes) {
    RaiseCorrupt(RIZODA_TABLEFULL, "index file limit");
  }
  if (temporary) {
    FTempNextPageNo = static_cast<std::int32_t>(next + 1);
  } else {
    TIndexHeaderView(FHeader.data()).SetNextPageNo(static_cast<std::int32_t>(next + 1));
    Changed();
  }
  return static_cast<std::int32_t>(next);
}

void TIndexFile::ReadPageImage(std::int32_t page, bool temporary, std::uint8_t* image) {
  if (!ValidPageNo(page, temporary))
    RaiseCorrupt(RIZODA_INDEXCORRUPT, "page number outside the file", PagePlace(page));
  PageFile(temporary).ReadAt(static_cast<std::uint64_t>(page) * kIndexPageSize, image,
                             kIndexPageSize);
  if (State().Encrypted) ScrambleBytes(image, kIndexPageSize, kDataSeed);
}

void TIndexFile::WritePageImages(std::int32_t first, bool temporary, const std::uint8_t* images,
                                 std::size_t count) {
  if (count == 0) return;
  std::uint8_t* buffer = WriteBuffer(count * kIndexPageSize);
  std::memcpy(buffer, images, count * kIndexPageSize);
  if (!temporary) FWritten->Forget(first, count);
  WriteImagesInPlace(first, temporary, buffer, count);
}

// Scrambles `images` in place when the table is encrypted and writes them.
void TIndexFile::WriteImagesInPlace(std::int32_t first, bool temporary, std::uint8_t* images,
                                    std::size_t count) {
  const std::int64_t last = static_cast<std::int64_t>(first) + static_cast<std::int64_t>(count) - 1;
  if (!ValidPageNo(first, temporary) || last > INT32_MAX ||
      !ValidPageNo(static_cast<std::int32_t>(last), temporary)) {
    RaiseCorrupt(RIZODA_INDEXCORRUPT, "page numbers outside the file", PagePlace(first));
  }
  TFileHandler& file = PageFile(temporary);
  if (State().Encrypted) {
    for (std::size_t i = 0; i < count; ++i) {
      ScrambleBytes(images + i * kIndexPageSize, kIndexPageSize, kDataSeed);
    }
  }
  file.WriteAt(static_cast<std::uint64_t>(first) * kIndexPageSize, images, count * kIndexPageSize);
  FState->WrittenTo = true;
}

void TIndexFile::ReadPage(TPage& page, std::int32_t page_no, bool temporary, bool header_only) {
  std::array<std::uint8_t, kIndexPageSize> image;
  ReadPageImage(page_no, temporary, image.data());
  // A page read under the write lock is on the path a change takes: keeping
  // the image read lets its write cover only what the change changed.
  const bool keep_image = !temporary && State().WriteLockHeld;
  if (const char* why = page.UnpackPage(page_no, image.data(), header_only, keep_image)) {
    RaiseCorrupt(RIZODA_INDEXCORRUPT, why, PagePlace(page_no));
  }
}

void TIndexFile::WritePages(std::span<TPage* const> pages, bool temporary) {
  if (pages.empty()) return;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (pages[i]->PageNo() != pages[0]->PageNo() + static_cast<std::int32_t>(i))
      RaiseCorrupt(RIZODA_INDEXCORRUPT, "pages out of sequence", PagePlace(pages[i]->PageNo()));
    if (const char* why = pages[i]->Repack()) {
      RaiseCorrupt(RIZODA_INDEXCORRUPT, why, PagePlace(pages[i]->PageNo()));
    }
  }
  try {
    if (temporary) {
      std::uint8_t* images = WriteBuffer(pages.size() * kIndexPageSize);
      for (std::size_t i = 0; i < pages.size(); ++i)
        std::memcpy(images + i * kIndexPageSize, pages[i]->Image(), kIndexPageSize);
      WriteImagesInPlace(pages[0]->PageNo(), true, images, pages.size());
    } else {
      WriteKnownImages(pages);
    }
  } catch (...) {
    // What reached the disk is not known.
    for (TPage* page : pages) page->ForgetBaseline();
    throw;
  }
  for (TPage* page : pages) {
    page->ImageWritten();
    page->SetModified(false);
  }
}

namespace {

// The bytes of page i of a run (page-relative) that a write must cover: the
// changed span when the file holds the page's baseline, else all of it.
void PageRange(const TPage& page, std::size_t& begin, std::size_t& end) {
  if (page.BaselineOnDisk()) {
    begin = page.SpanBegin();
    end = page.SpanEnd();
  } else {
    begin = 0;
    end = kIndexPageSize;
  }
}

}  // namespace

// Writes a run of regular pages, each only where it may differ from what the
// file holds (the rest of a page is on disk already, so the file ends up as
// a write of whole images would leave it): one write from the first changed
// byte of the run to the last. While a journal is attached (a shared table's
// commit) the bytes last written there are what the journal must keep, and
// it is told them instead of reading them back; the kept images follow the
// write. Without a journal nothing is kept.
void TIndexFile::WriteKnownImages(std::span<TPage* const> pages) {
  const std::int32_t first = pages[0]->PageNo();
  const std::size_t count = pages.size();
  std::size_t begin = count * kIndexPageSize;  // run-relative
  std::size_t end = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t b, e;
    PageRange(*pages[i], b, e);
    if (b >= e) continue;
    begin = std::min(begin, i * kIndexPageSize + b);
    end = std::max(end, i * kIndexPageSize + e);
  }
  if (begin >= end) return;  // every page as the file holds it
  const std::int64_t last = static_cast<std::int64_t>(first) + static_cast<std::int64_t>(count) - 1;
  if (!ValidPageNo(first, false) || last > INT32_MAX ||
      !ValidPageNo(static_cast<std::int32_t>(last), false)) {
    RaiseCorrupt(RIZODA_INDEXCORRUPT, "page numbers outside the file", PagePlace(first));
  }
  const std::size_t length = end - begin;
  const std::size_t first_page = begin / kIndexPageSize;
  const std::size_t last_page = (end - 1) / kIndexPageSize;
  const bool encrypted = State().Encrypted;
  // The part of page i inside [begin, end), page-relative.
  const auto part = [&](std::size_t i, std::size_t& b, std::size_t& e) {
    b = i == first_page ? begin % kIndexPageSize : 0;
    e = i == last_page ? end - i * kIndexPageSize : kIndexPageSize;
  };
  const std::uint8_t* data;
  if (first_page == last_page && !encrypted) {
    data = pages[first_page]->Image() + begin % kIndexPageSize;
  } else {
    std::uint8_t* joined = WriteBuffer(length);
    for (std::size_t i = first_page; i <= last_page; ++i) {
      std::size_t b, e;
      part(i, b, e);
      std::uint8_t* to = joined + (i * kIndexPageSize + b - begin);
      std::memcpy(to, pages[i]->Image() + b, e - b);
      if (encrypted) ScrambleBytes(to, e - b, ScrambleSeedAt(kDataSeed, b));
    }
    data = joined;
  }

  TWriteJournal* journal = Journal();
  if (journal != nullptr) {
    // The journal takes what it is told of a write's whole range only: the
    // pages' parts, told in order, join into it.
    bool known = true;
    for (std::size_t i = first_page; i <= last_page && known; ++i)
      known = FWritten->Find(first + static_cast<std::int32_t>(i)) != nullptr;
    for (std::size_t i = first_page; i <= last_page && known; ++i) {
      std::size_t b, e;
      part(i, b, e);
      journal->Observe(
          *this,
          static_cast<std::uint64_t>(first + static_cast<std::int32_t>(i)) * kIndexPageSize + b,
          FWritten->Find(first + static_cast<std::int32_t>(i)) + b, e - b);
    }
  }
  try {
    PageFile(false).WriteAt(static_cast<std::uint64_t>(first) * kIndexPageSize + begin, data,
                            length);
  } catch (...) {
    FWritten->Forget(first, count);
    throw;
  }
  FState->WrittenTo = true;
  if (journal == nullptr) {
    FWritten->Forget(first, count);
    return;
  }
  for (std::size_t i = first_page; i <= last_page; ++i) {
    const std::int32_t page_no = first + static_cast<std::int32_t>(i);
    std::size_t b, e;
    part(i, b, e);
    if (FWritten->Patch(page_no, b, data + (i * kIndexPageSize + b - begin), e - b)) continue;
    if (!encrypted) {
      FWritten->Remember(page_no, pages[i]->Image());
    } else {
      std::array<std::uint8_t, kIndexPageSize> image;
      std::memcpy(image.data(), pages[i]->Image(), kIndexPageSize);
      ScrambleBytes(image.data(), kIndexPageSize, kDataSeed);
      FWritten->Remember(page_no, image.data());
    }
  }
}

// --- Descriptors ------------------------------------------------------------------

TIndexDescView TIndexFile::Desc(int slot) const {
  assert(ValidSlot(slot));
  return Header().Desc(slot);
}

TIndexDescBytes TIndexFile::GetIndexDesc(int slot) const {
  TIndexDescBytes copy{};
  if (ValidSlot(slot)) std::memcpy(copy.data(), Desc(slot).Bytes(), kIndexDescSize);
  return copy;
}

std::array<std::uint8_t, 2 * kMaxKeyFields> TIndexFile::GetKeyFields(int slot) const {
  std::array<std::uint8_t, 2 * kMaxKeyFields> copy{};
  if (ValidSlot(slot)) std::memcpy(copy.data(), Desc(slot).Bytes() + idd::kKeyFields, copy.size());
  return copy;
}

TPageFormat TIndexFile::PageFormat(int slot) const {
  if (!ValidSlot(slot)) RaiseCorrupt(RIZODA_HEADERCORRUPT, "no such index slot", SlotPlace(slot));
  const TIndexDescView d = Desc(slot);
  TPageFormat format{d.KeySize(), static_cast<std::uint8_t>(slot), d.Unique(), d.NoKeyCounts(),
                     d.Compression()};
  if (const char* why = format.Check()) RaiseCorrupt(RIZODA_HEADERCORRUPT, why, SlotPlace(slot));
  return format;
}

// The key fields of a definition must exist, must not be BLOBs, and must
// add up to its KeySize: a descriptor that disagrees with its fields would
// make every key of the index unreadable.
void TIndexFile::CheckDefinition(const TIndexDescBytes& definition,
                                 std::span<const TFieldShape> fields,
                                 std::string_view index_name) const {
  const TIndexDescView def(const_cast<std::uint8_t*>(definition.data()));
  const int count = def.KeyFieldCount();
  for (int i = 0; i < count; ++i) {
    const TFieldShape* f = FindFieldShape(fields, def.KeyField(i));
    if (f != nullptr && f->IsBlob()) {
      RaiseEngineError(RIZODA_SEARCHCOLREQD, EngineErrorContext{.index = index_name,
                                                                .field = f->Name,
                                                                .table = TableName(),
                                                                .database = DatabaseName()});
    }
  }
  std::size_t sum = 0;
  for (int i = 0; i < count; ++i) {
    const TFieldShape* f = FindFieldShape(fields, def.KeyField(i));
    if (f == nullptr) {
      const std::string number = std::to_string(def.KeyField(i));
      RaiseEngineError(RIZODA_INVALIDIDXDESC, EngineErrorContext{.index = index_name,
                                                                 .field = number,
                                                                 .table = TableName(),
                                                                 .database = DatabaseName()});
    }
    sum += f->KeyWidth() + 1u;
  }
  const std::size_t suffix = def.Unique() ? 0 : kRowIdSuffixSize;
  if (sum == 0 || sum > static_cast<std::size_t>(kMaxKeyFieldBytes) ||
      def.KeySize() != sum + suffix || def.Compression() > kCompressFull) {
    RaiseEngineError(
        RIZODA_INVALIDKEY,
        EngineErrorContext{.index = index_name, .table = TableName(), .database = DatabaseName()});
  }
}

void TIndexFile::SetPrimaryIndex(const TIndexDescBytes& definition,
                                 std::span<const TFieldShape> fields) {
  const TIndexDescView def(const_cast<std::uint8_t*>(definition.data()));
  if (Desc(kPrimarySlot).KeySize() != 0) RaiseError(RIZODA_PRIMARYKEYREDEFINE);
  if (def.KeyFieldCount() > kMaxKeyFields) RaiseError(RIZODA_INDEXLIMIT);
  if (def.KeyFieldCount() == 0) {
    SetNoPrimaryIndex(true);
    return;
  }
  // Definition with unique forced: the primary index is always unique.
  TIndexDescBytes unique = definition;
  TIndexDescView(unique.data()).SetUnique(true);
  CheckDefinition(unique, fields, {});
  SetNoPrimaryIndex(false);
  TIndexDescView d = MutableDesc(kPrimarySlot);
  d.SetIndexName({});
  d.SetKeySize(def.KeySize());
  d.SetDescending(def.Descending());
  d.SetCaseInsensitive(def.CaseInsensitive());
  d.SetUnique(true);
  d.SetNoKeyCounts(def.NoKeyCounts());
  d.SetCompression(def.Compression());
  d.SetKeyFieldCount(def.KeyFieldCount());
  std::memcpy(d.Bytes() + idd::kDescendingFields, def.Bytes() + idd::kDescendingFields,
              kMaxKeyFields);
  std::memcpy(d.Bytes() + idd::kKeyFields, def.Bytes() + idd::kKeyFields, 2 * kMaxKeyFields);
  Changed();
}

int TIndexFile::AddIndexDesc(const TIndexDescBytes& definition,
                             std::span<const TFieldShape> fields) {
  const TIndexDescView def(const_cast<std::uint8_t*>(definition.data()));
  if (SecondaryCount() >= kMaxSecondaryIndexes || def.KeyFieldCount() > kMaxKeyFields)
    RaiseError(RIZODA_INDEXLIMIT);
  const std::string_view name = def.IndexName();
  const std::string_view trimmed = TrimName(name);
  if (trimmed.empty()) RaiseError(RIZODA_INDEXNAMEREQUIRED);
  const EngineErrorContext about{.index = name, .table = TableName(), .database = DatabaseName()};
  if (!ValidFirstChar(trimmed)) RaiseEngineError(RIZODA_INVALIDINDEXNAME, about);
  for (int s = 1; s <= SecondaryCount(); ++s) {
    if (SameName(Desc(s).IndexName(), name)) RaiseEngineError(RIZODA_INDEXEXISTS, about);
  }
  CheckDefinition(definition, fields, name);
  if (def.Temporary() && FTempFile == nullptr) CreateTempFile();

  const int slot = SecondaryCount() + 1;
  TIndexDescView d = MutableDesc(slot);
  d.SetIndexName(name);
  d.SetKeySize(def.KeySize());
  d.SetDescending(def.Descending());
  d.SetCaseInsensitive(def.CaseInsensitive());
  d.SetUnique(def.Unique());
  d.SetNoKeyCounts(def.NoKeyCounts());
  d.SetCompression(def.Compression());
  d.SetKeyFieldCount(def.KeyFieldCount());
  std::memcpy(d.Bytes() + idd::kKeyFields, def.Bytes() + idd::kKeyFields, 2 * kMaxKeyFields);
  std::memcpy(d.Bytes() + idd::kDescendingFields, def.Bytes() + idd::kDescendingFields,
              kMaxKeyFields);
  d.SetTemporary(def.Temporary());
  d.SetRootPage(0);
  d.Bytes()[idd::kReserved94] = 0;
  TIndexHeaderView(FHeader.data()).SetSecondaryCount(static_cast<std::uint8_t>(slot));
  Changed();
  return slot;
}

void TIndexFile::DeleteIndexDesc(int slot, bool remove) {
  if (slot == kPrimarySlot) {
    SetNoPrimaryIndex(true);
    Changed();
    return;
  }
  if (remove) {
    const int count = SecondaryCount();
    if (count > kMaxSecondaryIndexes)
      RaiseCorrupt(RIZODA_HEADERCORRUPT, "secondary index count", TFilePlace::Header());
    if (slot < 1 || slot > count) {
      RaiseEngineError(RIZODA_INVALIDINDEXDELETE,
                       EngineErrorContext{.table = TableName(), .database = DatabaseName()});
    }
    TIndexHeaderView h(FHeader.data());
    const TIndexDescBytes removed = GetIndexDesc(slot);
    std::memmove(h.Desc(slot).Bytes(), h.Desc(slot + 1).Bytes(),
                 kIndexDescSize * static_cast<std::size_t>(kMaxSecondaryIndexes - slot));
    // The removed descriptor lands just past the slots still in use.
    std::memcpy(h.Desc(count).Bytes(), removed.data(), kIndexDescSize);
    h.SetSecondaryCount(static_cast<std::uint8_t>(count - 1));
  }
  Changed();
}

void TIndexFile::SetIndexDesc(int slot, const TIndexDescBytes& definition) {
  assert(ValidSlot(slot));
  if (!ValidSlot(slot)) return;
  TIndexDescView d = MutableDesc(slot);
  const std::int32_t free_page = d.FreePage();
  const std::int32_t param_page = d.ParamPage();
  std::memcpy(d.Bytes(), definition.data(), kIndexDescSize);
  d.SetFreePage(free_page);
  d.SetParamPage(param_page);
  d.SetRootPage(0);
  d.Bytes()[idd::kReserved94] = 0;
  std::memset(d.Bytes() + idd::kReserved102, 0, kIndexDescSize - idd::kReserved102);
  Changed();
}

void TIndexFile::RenameIndexDesc(int slot, std::string_view name,
                                 const std::array<std::uint8_t, 2 * kMaxKeyFields>& key_fields) {
  assert(ValidSlot(slot));
  if (!ValidSlot(slot)) return;
  TIndexDescView d = MutableDesc(slot);
  d.SetIndexName(name);
  std::memcpy(d.Bytes() + idd::kKeyFields, key_fields.data(), key_fields.size());
  Changed();
}

int TIndexFile::FindIndexName(std::string_view name) const {
  const int count = std::min(SecondaryCount(), kMaxSecondaryIndexes);
  for (int s = 0; s <= count; ++s) {
    if (SameName(Desc(s).IndexName(), name)) return s;
  }
  return -1;
}

void TIndexFile::SetNoPrimaryIndex(bool no_primary) {
  TIndexHeaderView h(FHeader.data());
  const TIndexDescBytes before = GetIndexDesc(kPrimarySlot);
  const bool was = h.NoPrimaryIndex();
  if (no_primary) ClearPrimarySlot(MutableDesc(kPrimarySlot).Bytes());
  h.SetNoPrimaryIndex(no_primary);
  if (was != no_primary || before != GetIndexDesc(kPrimarySlot)) Changed();
}

// --- Header fields ------------------------------------------------------------------

void TIndexFile::SetRootPage(int slot, std::int32_t page) {
  if (RootPage(slot) == page) return;
  MutableDesc(slot).SetRootPage(page);
  Changed();
}

void TIndexFile::SetFreePage(int slot, std::int32_t page) {
  if (FreePage(slot) == page) return;
  MutableDesc(slot).SetFreePage(page);
  Changed();
}

void TIndexFile::SetParamPage(std::int32_t page) {
  if (ParamPage() == page) return;
  MutableDesc(kSysTextSlot).SetParamPage(page);
  Changed();
}

void TIndexFile::SetActiveRecordCount(std::int32_t count) {
  if (ActiveRecordCount() == count) return;
  TIndexHeaderView(FHeader.data()).SetActiveRecordCount(count);
  Changed();
}

void TIndexFile::DecActiveRecordCount() {
  if (ActiveRecordCount() > 0) SetActiveRecordCount(ActiveRecordCount() - 1);
}

// --- Verification -------------------------------------------------------------------
//
// Slots 0..SecondaryCount: a secondary index's trimmed name starts with a
// letter, "_" or a byte 128..254 and differs from every other secondary
// index's name; the primary slot has no name and is unique (unless the table
// has no primary index); at most 16 key fields, the non-zero KeyFields entries
// one run from the first; every key field an existing field that is not a
// BLOB (slot 0 without a primary index: an unknown field ends its check);
// the key widths + 1 add up to 1..522 and, with the RowId suffix of a
// non-unique index, to KeySize. Slot 32: at most 16 key fields in one run,
// each a string or memo field, KeySize 68. Slot 31: KeySize 5. Every root,
// free and parameter page is 0 or a page of the file. The active record
// count is not negative.

void TIndexFile::VerifyPageNumbers(int slot) const {
  const TIndexDescView d = Desc(slot);
  const bool temporary = d.Temporary();
  for (const std::int32_t page : {d.RootPage(), d.FreePage(), d.ParamPage()}) {
    if (page != 0 && !ValidPageNo(page, temporary))
      RaiseCorrupt(RIZODA_HEADERCORRUPT,
                   "root, free or parameter page " + std::to_string(page) + " outside the file",
                   SlotPlace(slot));
  }
}

namespace {

// The non-zero KeyFields entries form one run from the first entry.
bool KeyFieldsInOneRun(const TIndexDescView& d) {
  bool ended = false;
  for (int i = 0; i < kMaxKeyFields; ++i) {
    if (d.KeyField(i) == 0) {
      ended = true;
    } else if (ended) {
      return false;
    }
  }
  return true;
}

}  // namespace

void TIndexFile::VerifySlot(int slot, std::span<const TFieldShape> fields) const {
  const TIndexDescView d = Desc(slot);
  const bool no_primary = slot == kPrimarySlot && NoPrimaryIndex();
  if (slot > 0) {
    if (!ValidFirstChar(TrimName(d.IndexName())))
      RaiseCorrupt(RIZODA_HEADERCORRUPT, "index name", SlotPlace(slot));
    for (int other = 1; other <= SecondaryCount(); ++other) {
      if (other != slot && SameName(Desc(other).IndexName(), d.IndexName()))
        RaiseCorrupt(RIZODA_HEADERCORRUPT, "duplicate index name", SlotPlace(slot));
    }
  } else {
    if (!d.IndexName().empty())
      RaiseCorrupt(RIZODA_HEADERCORRUPT, "primary index name", SlotPlace(slot));
    if (!d.Unique() && !no_primary)
      RaiseCorrupt(RIZODA_HEADERCORRUPT, "primary index not unique", SlotPlace(slot));
  }
  if (d.KeyFieldCount() > kMaxKeyFields || !KeyFieldsInOneRun(d))
    RaiseCorrupt(RIZODA_HEADERCORRUPT, "key fields", SlotPlace(slot));
  VerifyPageNumbers(slot);
  std::size_t sum = 0;
  for (int i = 0; i < d.KeyFieldCount(); ++i) {
    const TFieldShape* f = FindFieldShape(fields, d.KeyField(i));
    if (f == nullptr && no_primary) return;
    if (f == nullptr || f->IsBlob())
      RaiseCorrupt(RIZODA_HEADERCORRUPT, "key field", SlotPlace(slot));
    sum += f->KeyWidth() + 1u;
  }
  if (no_primary) return;
  const std::size_t suffix = d.Unique() ? 0 : kRowIdSuffixSize;
  if (sum == 0 || sum > static_cast<std::size_t>(kMaxKeyFieldBytes))
    RaiseCorrupt(RIZODA_HEADERCORRUPT, "key length", SlotPlace(slot));
  if (d.KeySize() != sum + suffix || d.Compression() > kCompressFull)
    RaiseCorrupt(RIZODA_HEADERCORRUPT, "key size does not match the key fields", SlotPlace(slot));
}

void TIndexFile::VerifyIndexHeader(std::span<const TFieldShape> fields) const {
  if (Header().FormatVersion() != kIndexFormatVersion)
    RaiseCorrupt(RIZODA_OLDVERSION, "format version", TFilePlace::Header());
  if (NextPageNo() < 1)
    RaiseCorrupt(RIZODA_HEADERCORRUPT, "next page number", TFilePlace::Header());
  if (SecondaryCount() > kMaxSecondaryIndexes)
    RaiseCorrupt(RIZODA_HEADERCORRUPT, "secondary index count", TFilePlace::Header());
  // The count bounds every cursor's positions: a negative one is damage.
  if (ActiveRecordCount() < 0)
    RaiseCorrupt(RIZODA_HEADERCORRUPT, "active record count", TFilePlace::Header());
  for (int s = 0; s <= SecondaryCount(); ++s) VerifySlot(s, fields);

  const TIndexDescView text = Desc(kSysTextSlot);
  if (text.KeyFieldCount() > kMaxKeyFields || !KeyFieldsInOneRun(text))
    RaiseCorrupt(RIZODA_HEADERCORRUPT, "text index fields", SlotPlace(kSysTextSlot));
  for (int i = 0; i < text.KeyFieldCount(); ++i) {
    const TFieldShape* f = FindFieldShape(fields, text.KeyField(i));
    if (f == nullptr || !(f->Type == kTypeString || f->IsMemo()))
      RaiseCorrupt(RIZODA_HEADERCORRUPT, "text index field", SlotPlace(kSysTextSlot));
  }
  if (text.KeySize() != kSysTextKeySize || text.Compression() > kCompressFull)
    RaiseCorrupt(RIZODA_HEADERCORRUPT, "text index key size", SlotPlace(kSysTextSlot));
  VerifyPageNumbers(kSysTextSlot);
  if (Desc(kSysDeletedSlot).KeySize() != kSysDeletedKeySize ||
      Desc(kSysDeletedSlot).Compression() > kCompressFull)
    RaiseCorrupt(RIZODA_HEADERCORRUPT, "deleted index key size", SlotPlace(kSysDeletedSlot));
  VerifyPageNumbers(kSysDeletedSlot);
}

}  // namespace rizoda
