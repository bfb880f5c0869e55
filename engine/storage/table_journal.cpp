#include "engine/storage/table_journal.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/byte_order.h"
#include "base/engine_error.h"
#include "platform/cp932.h"
#include "platform/file_system.h"

namespace rizoda {

namespace {

// The layout is documented in table_journal.h.
constexpr char kMagic[8] = {'R', 'Z', 'J', 'O', 'U', 'R', 'N', 'L'};
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kRecordHead = 20;

constexpr std::uint8_t kKindLength = 1;
constexpr std::uint8_t kKindBytes = 2;
constexpr std::uint8_t kKindMade = 3;
constexpr std::uint8_t kNoFile = 255;

std::uint32_t Crc(const std::uint8_t* data, std::size_t count, std::uint32_t crc = 0) {
  return static_cast<std::uint32_t>(
      crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(count)));
}

void PutHeader(std::uint8_t* out) {
  std::memcpy(out, kMagic, sizeof kMagic);
  PutLE32(out + 8, kVersion);
  PutLE32(out + 12, Crc(out, 12));
}

bool HeaderValid(const std::uint8_t* in) {
  return std::memcmp(in, kMagic, sizeof kMagic) == 0 && GetLE32(in + 8) == kVersion &&
         GetLE32(in + 12) == Crc(in, 12);
}

struct TParsed {
  std::uint8_t Kind;
  std::uint8_t File;
  std::uint64_t Value;
  std::size_t First;  // of the bytes, into the journal's image
  std::size_t Count;
};

// The records of a journal image, up to the first one that is not whole.
std::vector<TParsed> ParseRecords(const std::vector<std::uint8_t>& image) {
  std::vector<TParsed> out;
  if (image.size() < kHeaderSize || !HeaderValid(image.data())) return out;
  std::size_t at = kHeaderSize;
  while (image.size() - at >= kRecordHead) {
    const std::uint8_t* r = image.data() + at;
    const std::uint8_t kind = r[0];
    const std::uint32_t count = GetLE32(r + 12);
    if (kind < kKindLength || kind > kKindMade) break;
    if (image.size() - at - kRecordHead < count) break;
    std::uint32_t crc = Crc(r, 16);
    crc = Crc(r + kRecordHead, count, crc);
    if (crc != GetLE32(r + 16)) break;
    if (kind != kKindMade && r[1] > TTableJournal::kBlobFile) break;
    out.push_back({kind, r[1], GetLE64(r + 4), at + kRecordHead, count});
    at += kRecordHead + count;
  }
  return out;
}

}  // namespace

TTableJournal::~TTableJournal() {
  Close();
}

std::string TTableJournal::NameFor(const std::string& data_file_name) {
  std::string name = data_file_name;
  const std::size_t slash = name.rfind('/');
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
      platform::SameTextAscii(std::string_view(name).substr(dot), ".DAT")) {
    name.resize(dot);
  }
  return name + std::string(kJournalFileExt);
}

bool TTableJournal::Pending(const std::string& journal_name) {
  platform::TFileInfo info;
  if (platform::FileSystem().Stat(journal_name, &info) != 0) return false;
  return info.IsRegular && info.Size > kHeaderSize;
}

void TTableJournal::Setup(std::string journal_name, TFileList* registry, const std::string& table,
                          const std::string& database) {
  Close();
  FName = std::move(journal_name);
  FRegistry = registry;
  FTable = table;
  FDatabase = database;
  FEnd = 0;
  FMade = false;
  FKept = false;
  std::fill(std::begin(FWrittenFiles), std::end(FWrittenFiles), false);
  std::fill(std::begin(FHandlers), std::end(FHandlers), nullptr);
}

void TTableJournal::Register(const TFileHandler* handler, std::uint8_t file_no) {
  if (file_no <= kBlobFile) FHandlers[file_no] = handler;
}

std::uint8_t TTableJournal::FileNo(const TFileHandler& file) const {
  for (std::uint8_t i = 0; i <= kBlobFile; ++i) {
    if (FHandlers[i] == &file) return i;
  }
  return kNoFile;
}

void TTableJournal::OpenFile() {
  if (FFile && FFile->Opened()) return;
  FFile = std::make_unique<TFileHandler>(FName, FRegistry);
  FFile->SetTableName(FTable);
  FFile->SetDatabaseName(FDatabase);
  if (!FFile->Exists()) {
    // Made, then opened shared like the table's files: the next opener
    // must be able to read it while this program has it open.
    FFile->Create();
    FFile->Close();
    if (FDurable) platform::SyncDirectoryOf(FName);
  }
  FFile->Open();
}

void TTableJournal::Append(const TFileHandler* file, std::uint8_t kind, std::uint64_t value,
                           const std::uint8_t* data, std::size_t count, bool hold) {
  if (!Enabled()) return;
  const std::uint8_t file_no = file == nullptr ? kNoFile : FileNo(*file);
  if (file != nullptr && file_no == kNoFile) return;
  OpenFile();
  if (FEnd == 0 && FRecord.empty()) {
    // Known empty when this object emptied it last: no stat then.
    const std::uint64_t size = FFileSize != kUnknownSize ? FFileSize : FFile->Size();
    if (FKept && size > kHeaderSize) {
      // A journal a failed rollback left: later records go after it, so
      // that its older bytes are put back last and win.
      FEnd = size;
    } else {
      if (size > 0) {
        FFileSize = kUnknownSize;
        FFile->Truncate(0);
        FFileSize = 0;
      }
      FRecord.resize(kHeaderSize);
      PutHeader(FRecord.data());
    }
  }
  const std::size_t head = FRecord.size();
  FRecord.resize(head + kRecordHead + count);
  std::uint8_t* r = FRecord.data() + head;
  r[0] = kind;
  r[1] = file_no;
  r[2] = 0;
  r[3] = 0;
  PutLE64(r + 4, value);
  PutLE32(r + 12, static_cast<std::uint32_t>(count));
  if (count > 0) std::memcpy(r + kRecordHead, data, count);
  std::uint32_t crc = Crc(r, 16);
  crc = Crc(r + kRecordHead, count, crc);
  PutLE32(r + 16, crc);
  if (file_no != kNoFile) FWrittenFiles[file_no] = true;
  // Held records wait for the next one (never when durable: each record is
  // synced before the write it protects).
  if (hold && !FDurable) return;
  FFileSize = kUnknownSize;
  try {
    FFile->WriteAt(FEnd, FRecord.data(), FRecord.size());
  } catch (...) {
    FRecord.clear();
    throw;
  }
  FEnd += FRecord.size();
  FRecord.clear();
  if (FDurable) FFile->Flush();
}

void TTableJournal::Length(const TFileHandler& file, std::uint64_t length, bool hold) {
  Append(&file, kKindLength, length, nullptr, 0, hold);
}

void TTableJournal::Bytes(const TFileHandler& file, std::uint64_t offset, const std::uint8_t* data,
                          std::size_t count, bool hold) {
  Append(&file, kKindBytes, offset, data, count, hold);
}

void TTableJournal::Made() {
  Append(nullptr, kKindMade, 0, nullptr, 0);
  FMade = true;
}

void TTableJournal::Commit() {
  FRecord.clear();
  if (!Enabled() || FEnd == 0 || FKept) return;
  if (FDurable) {
    // The change reaches the device before the journal that could undo it
    // goes.
    for (std::uint8_t i = 0; i <= kBlobFile; ++i) {
      if (!FWrittenFiles[i] || FHandlers[i] == nullptr) continue;
      const_cast<TFileHandler*>(FHandlers[i])->Flush();
    }
  }
  FRecord.clear();
  FFileSize = kUnknownSize;
  FFile->Truncate(0);
  if (FDurable) FFile->Flush();
  FFileSize = 0;
  FEnd = 0;
  FMade = false;
  std::fill(std::begin(FWrittenFiles), std::end(FWrittenFiles), false);
}

void TTableJournal::RolledBack(bool undone) noexcept {
  FRecord.clear();
  if (!Enabled() || FEnd == 0) return;
  if (!undone || FMade) {
    // The files are not as the journal's start found them (or are a table
    // being made): the journal is what puts them right.
    FKept = true;
    return;
  }
  try {
    if (FDurable) {
      for (std::uint8_t i = 0; i <= kBlobFile; ++i) {
        if (FWrittenFiles[i] && FHandlers[i] != nullptr) {
          const_cast<TFileHandler*>(FHandlers[i])->Flush();
        }
      }
    }
    FRecord.clear();
    FFileSize = kUnknownSize;
    FFile->Truncate(0);
    if (FDurable) FFile->Flush();
    FFileSize = 0;
    FEnd = 0;
    std::fill(std::begin(FWrittenFiles), std::end(FWrittenFiles), false);
  } catch (...) {
    FKept = true;
  }
}

void TTableJournal::Close() noexcept {
  if (FFile) {
    try {
      FFile->Close();
    } catch (...) {  // nothing was pending: records are written at once
    }
    FFile.reset();
  }
  FRecord.clear();
  FFileSize = kUnknownSize;
  FEnd = 0;
  FMade = false;
  FKept = false;
  std::fill(std::begin(FWrittenFiles), std::end(FWrittenFiles), false);
}

void TTableJournal::Forget() noexcept {
  // Recover rewrote the file through a handle of its own.
  FRecord.clear();
  FFileSize = kUnknownSize;
  FEnd = 0;
  FMade = false;
  FKept = false;
  std::fill(std::begin(FWrittenFiles), std::end(FWrittenFiles), false);
}

TTableJournal::TOutcome TTableJournal::Recover(const std::string& journal_name, TFileList* registry,
                                               TFileHandler* const files[3], bool durable) {
  TFileHandler journal(journal_name, registry);
  if (!journal.Exists()) return TOutcome::kNothing;
  journal.Open();
  std::vector<std::uint8_t> image(journal.Size());
  if (!image.empty()) image.resize(journal.ReadAt(0, image.data(), image.size(), true));
  const std::vector<TParsed> records = ParseRecords(image);
  if (std::any_of(records.begin(), records.end(),
                  [](const TParsed& p) { return p.Kind == kKindMade; })) {
    journal.Close();
    return TOutcome::kMadeUndone;
  }
  bool restored = false;
  // Newest first: a range saved twice holds its older bytes in the earlier
  // record, which is written back last.
  for (auto p = records.rbegin(); p != records.rend(); ++p) {
    if (p->Kind != kKindBytes || files[p->File] == nullptr || p->Count == 0) continue;
    files[p->File]->WriteAt(p->Value, image.data() + p->First, p->Count);
    restored = true;
  }
  for (const TParsed& p : records) {
    if (p.Kind != kKindLength || files[p.File] == nullptr) continue;
    if (files[p.File]->Size() > p.Value) files[p.File]->Truncate(p.Value);
    restored = true;
  }
  // The files are right on the device before the journal goes.
  if (durable) {
    for (int i = 0; i < 3; ++i) {
      if (files[i] != nullptr) files[i]->Flush();
    }
  }
  journal.Truncate(0);
  if (durable) journal.Flush();
  journal.Close();
  return restored ? TOutcome::kRestored : TOutcome::kNothing;
}

void TTableJournal::Discard(const std::string& journal_name, TFileList* registry) noexcept {
  try {
    if (registry->FileExists(journal_name, false)) registry->DeleteFile(journal_name, false);
  } catch (...) {  // a journal left behind is emptied by the next writer
  }
}

}  // namespace rizoda
