#include "engine/storage/table_journal.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "base/byte_order.h"
#include "base/engine_error.h"
#include "engine/storage/crc32.h"
#include "platform/cp932.h"
#include "platform/file_system.h"

namespace rizoda {

namespace {

// The layout is documented in table_journal.h.
constexpr char kMagic[8] = {'R', 'Z', 'J', 'O', 'U', 'R', 'N', 'L'};
constexpr std::uint32_t kVersion = 2;
constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kStateAt = 12;
constexpr std::size_t kGenerationAt = 16;
constexpr std::size_t kHeaderCrcAt = 28;
constexpr std::uint32_t kStateEmpty = 0;
constexpr std::uint32_t kStateRecords = 1;
constexpr std::uint32_t kStateWitness = 2;
// The first version: a 16-byte header, emptied by cutting the file.
constexpr std::uint32_t kVersion1 = 1;
constexpr std::size_t kHeaderSize1 = 16;
constexpr std::size_t kRecordHead = 20;

constexpr std::uint8_t kKindLength = 1;
constexpr std::uint8_t kKindBytes = 2;
constexpr std::uint8_t kKindMade = 3;
constexpr std::uint8_t kKindWitness = 4;
constexpr std::size_t kWitnessMax = TTableJournal::kWitnessMax;
// The header and a witness record, read at once.
constexpr std::size_t kHeadRead = kHeaderSize + kRecordHead + 2 * kWitnessMax;
constexpr std::uint8_t kNoFile = 255;

std::uint32_t Crc(const std::uint8_t* data, std::size_t count, std::uint32_t crc = 0) {
  return Crc32(crc, data, count);
}

// The CRC a record of `generation` starts from (version 1: none).
std::uint32_t GenerationCrc(std::optional<std::uint64_t> generation) {
  if (!generation) return 0;
  std::uint8_t bytes[8];
  PutLE64(bytes, *generation);
  return Crc(bytes, sizeof bytes);
}

void PutHeader(std::uint8_t* out, std::uint32_t state, std::uint64_t generation) {
  std::memset(out, 0, kHeaderSize);
  std::memcpy(out, kMagic, sizeof kMagic);
  PutLE32(out + 8, kVersion);
  PutLE32(out + kStateAt, state);
  PutLE64(out + kGenerationAt, generation);
  PutLE32(out + kHeaderCrcAt, Crc(out, kHeaderCrcAt));
}

// What the first bytes of a journal say.
struct THeader {
  bool Valid = false;
  std::uint32_t Version = 0;
  bool Records = false;    // a change's records follow (version 1: bytes follow)
  bool Witnessed = false;  // state 2: complete when the witness holds
  std::uint64_t Generation = 0;
  std::size_t Size = 0;  // of the header
};

THeader ParseHeader(const std::uint8_t* in, std::size_t count) {
  THeader h;
  if (count < kHeaderSize1 || std::memcmp(in, kMagic, sizeof kMagic) != 0) return h;
  const std::uint32_t version = GetLE32(in + 8);
  if (version == kVersion1) {
    if (GetLE32(in + 12) != Crc(in, 12)) return h;
    return {true, version, count > kHeaderSize1, false, 0, kHeaderSize1};
  }
  if (version != kVersion || count < kHeaderSize) return h;
  if (GetLE32(in + kHeaderCrcAt) != Crc(in, kHeaderCrcAt)) return h;
  const std::uint32_t state = GetLE32(in + kStateAt);
  if (state != kStateEmpty && state != kStateRecords && state != kStateWitness) return h;
  return {true,
          version,
          state != kStateEmpty,
          state == kStateWitness,
          GetLE64(in + kGenerationAt),
          kHeaderSize};
}

// Whether the record at `r` (`available` bytes there) is whole and of
// `generation`.
bool RecordIntact(const std::uint8_t* r, std::size_t available, std::uint32_t seed) {
  if (available < kRecordHead) return false;
  const std::uint32_t count = GetLE32(r + 12);
  if (available - kRecordHead < count) return false;
  std::uint32_t crc = Crc(r, 16, seed);
  crc = Crc(r + kRecordHead, count, crc);
  return crc == GetLE32(r + 16);
}

// The witness of a state-2 journal: its first record. nullopt when the
// header says another state or the record is not a whole witness (never
// after a write of ours: header and witness go in one write, within the
// file's first page).
struct TWitness {
  std::uint8_t File = 0;
  std::uint64_t Offset = 0;
  std::size_t Count = 0;
  const std::uint8_t* Old = nullptr;
  const std::uint8_t* New = nullptr;
};

std::optional<TWitness> ParseWitness(const std::uint8_t* in, std::size_t count,
                                     const THeader& header) {
  if (!header.Valid || !header.Witnessed) return std::nullopt;
  const std::uint8_t* r = in + header.Size;
  if (!RecordIntact(r, count - header.Size, GenerationCrc(header.Generation))) return std::nullopt;
  const std::uint32_t bytes = GetLE32(r + 12);
  if (r[0] != kKindWitness || r[1] > TTableJournal::kBlobFile || bytes == 0 || bytes % 2 != 0 ||
      bytes > 2 * kWitnessMax) {
    return std::nullopt;
  }
  return TWitness{r[1], GetLE64(r + 4), bytes / 2, r + kRecordHead, r + kRecordHead + bytes / 2};
}

// What the witness place of the table's file holds now decides (the layout
// comment in table_journal.h says why). `read` reads the place into its
// buffer and returns the bytes read, or nullopt when the file is not there
// to read (missing, not open here): the change then counts as unfinished,
// and putting back restores what it can. A read that fails raises 9217
// under a table's locks: an error is never taken for an answer.
template <typename Read>
bool WitnessSaysComplete(const TWitness& w, Read read) {
  std::uint8_t now[kWitnessMax];
  const std::optional<std::size_t> got = read(w.File, w.Offset, now, w.Count);
  if (!got) return false;
  if (*got == w.Count && std::memcmp(now, w.Old, w.Count) == 0) return false;
  // The new bytes, or neither: a writer that does not know the journal
  // changed the place after the change completed (a file shorter than the
  // place too: the change itself never cuts a file below its witness).
  return true;
}

struct TParsed {
  std::uint8_t Kind;
  std::uint8_t File;
  std::uint64_t Value;
  std::size_t First;  // of the bytes, into the journal's image
  std::size_t Count;
};

// The records of a journal image, up to the first one that is not whole or
// not of the header's generation.
std::vector<TParsed> ParseRecords(const std::vector<std::uint8_t>& image) {
  std::vector<TParsed> out;
  const THeader header = ParseHeader(image.data(), image.size());
  if (!header.Valid || !header.Records) return out;
  const std::uint32_t seed = GenerationCrc(
      header.Version == kVersion1 ? std::nullopt : std::optional<std::uint64_t>(header.Generation));
  std::size_t at = header.Size;
  while (image.size() - at >= kRecordHead) {
    const std::uint8_t* r = image.data() + at;
    const std::uint8_t kind = r[0];
    const std::uint32_t count = GetLE32(r + 12);
    if (kind < kKindLength || kind > kKindWitness) break;
    if (!RecordIntact(r, image.size() - at, seed)) break;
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

namespace {

// `name` opened for reading only, without a share lock (a question, not a use).
std::unique_ptr<platform::TOsFile> OpenToRead(const std::string& name) {
  std::unique_ptr<platform::TOsFile> file;
  platform::TOpenOptions options;
  options.Write = false;
  options.Share = platform::TShareMode::kNone;
  if (platform::FileSystem().Open(name, options, &file) != 0) return nullptr;
  return file;
}

}  // namespace

bool TTableJournal::Pending(const std::string& journal_name,
                            std::span<const std::string> table_files) {
  platform::TFileInfo info;
  if (platform::FileSystem().Stat(journal_name, &info) != 0) return false;
  if (!info.IsRegular || info.Size <= kHeaderSize1) return false;
  // A journal that cannot be read is taken for one with records: putting
  // back raises the read error, where ignoring it could lose a change.
  const std::unique_ptr<platform::TOsFile> file = OpenToRead(journal_name);
  if (!file) return true;
  std::uint8_t head[kHeadRead];
  const platform::TIoResult got = file->ReadAt(0, head, sizeof head);
  if (got.Error != 0) return true;
  const THeader header = ParseHeader(head, got.Bytes);
  const std::optional<TWitness> witness = ParseWitness(head, got.Bytes, header);
  if (!witness) return header.Records;
  auto read = [&](std::uint8_t file_no, std::uint64_t offset, std::uint8_t* out,
                  std::size_t count) -> std::optional<std::size_t> {
    if (table_files.size() <= file_no || table_files[file_no].empty()) return std::nullopt;
    const std::unique_ptr<platform::TOsFile> table_file = OpenToRead(table_files[file_no]);
    if (!table_file) return std::nullopt;
    const platform::TIoResult r = table_file->ReadAt(offset, out, count);
    if (r.Error != 0) return std::nullopt;
    return r.Bytes;
  };
  return !WitnessSaysComplete(*witness, read);
}

bool TTableJournal::PendingOnDisk() {
  if (!Enabled()) return false;
  if (!FFile || !FFile->Opened()) {
    // Asked on every read lock of a table nobody has journalled: one stat,
    // nothing allocated.
    platform::TFileInfo info;
    if (StatFile(&info) != 0 || !info.IsRegular) return false;
    FFile = std::make_unique<TFileHandler>(FName, FRegistry);
    FFile->SetTableName(FTable);
    FFile->SetDatabaseName(FDatabase);
    // Kept open from now on: the file is then never removed while this
    // program has the table open (a close removes it only when nobody else
    // has it open), so what this handle reads is the journal's file.
    FFile->Open();
  }
  std::uint8_t head[kHeadRead];
  const std::size_t got = FFile->ReadAt(0, head, sizeof head, true);
  const THeader header = ParseHeader(head, got);
  if (header.Valid && header.Version == kVersion) {
    FGeneration = FGenerationKnown ? std::max(FGeneration, header.Generation) : header.Generation;
  }
  FGenerationKnown = true;
  if (!header.Valid || !header.Records) return false;
  if (!header.Witnessed) return true;
  // This object's own last change, or one it found complete before: no
  // read. Generations only grow while the file exists, and this object
  // keeps it open, so a generation never names two changes here.
  if (FCompleteKnown && FComplete == header.Generation) return false;
  const std::optional<TWitness> witness = ParseWitness(head, got, header);
  if (!witness) return true;
  auto read = [&](std::uint8_t file_no, std::uint64_t offset, std::uint8_t* out,
                  std::size_t count) -> std::optional<std::size_t> {
    const TFileHandler* h = FHandlers[file_no];
    if (h == nullptr || !h->Opened()) return std::nullopt;
    // The file itself, past the handler's journal and gathered writes:
    // a question about the disk, not a read of the change.
    const TFileResult r = h->File()->ReadAt(offset, out, count);
    if (!r.Ok()) h->RaiseError(RIZODA_READERR, r.OsError);
    return static_cast<std::size_t>(r.Value);
  };
  if (!WitnessSaysComplete(*witness, read)) return true;
  FComplete = header.Generation;
  FCompleteKnown = true;
  return false;
}

// The journal's name is looked up in the table's directory, held open from
// the first question on: a walk of the directory's whole path on every lock
// cost as much again. The directory held is the one the table's files were
// found in, also when it is renamed meanwhile.
int TTableJournal::StatFile(platform::TFileInfo* info) {
  platform::TFileSystem& fs = platform::FileSystem();
  if (FDirectorySystem != &fs) {
    // First asked, or a test put another file system in place since.
    FDirectorySystem = &fs;
    FDirectory.reset();
    const std::size_t slash = FName.rfind('/');
    if (slash != std::string::npos && slash + 1 < FName.size() &&
        fs.OpenDirectory(slash == 0 ? "/" : FName.substr(0, slash), &FDirectory) == 0) {
      FBaseName = FName.substr(slash + 1);
    } else {
      FDirectory.reset();
    }
  }
  return FDirectory ? FDirectory->Stat(FBaseName, info) : fs.Stat(FName, info);
}

void TTableJournal::Setup(std::string journal_name, TFileList* registry, const std::string& table,
                          const std::string& database) {
  Close();
  FDirectory.reset();
  FDirectorySystem = nullptr;
  FName = std::move(journal_name);
#ifdef KVL_NO_DISK_JOURNAL
  // A build that times the engine without its journal (never installed).
  FName.clear();
#endif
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
    // A new change: the header with state 1 and the next generation goes
    // with its first records; what the file holds after them is stale.
    if (!FGenerationKnown) ReadGeneration();
    ++FGeneration;
    FRecord.resize(kHeaderSize);
    PutHeader(FRecord.data(), kStateRecords, FGeneration);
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
  std::uint32_t crc = Crc(r, 16, GenerationCrc(FGeneration));
  crc = Crc(r + kRecordHead, count, crc);
  PutLE32(r + 16, crc);
  if (file_no != kNoFile) FWrittenFiles[file_no] = true;
  // Held records wait for the next one (never when durable: each record is
  // synced before the write it protects), unless the whole flush waits.
  if (FHolding || (hold && !FDurable)) return;
  WriteHeld();
}

void TTableJournal::WriteHeld() {
  if (FRecord.empty()) return;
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

bool TTableJournal::Witness(const TFileHandler& file, std::uint64_t offset,
                            const std::uint8_t* old_bytes, const std::uint8_t* new_bytes,
                            std::size_t count) {
  // Only for a change whose records all go in the one write held now.
  if (!Enabled() || FDurable || FMade || FKept || FEnd != 0 || FRecord.size() < kHeaderSize) {
    return false;
  }
  const std::uint8_t file_no = FileNo(file);
  if (file_no == kNoFile || count == 0 || count > kWitnessMax ||
      std::memcmp(old_bytes, new_bytes, count) == 0) {
    return false;
  }
  // The header says state 2; the witness is the first record.
  PutHeader(FRecord.data(), kStateWitness, FGeneration);
  std::uint8_t r[kRecordHead + 2 * kWitnessMax];
  r[0] = kKindWitness;
  r[1] = file_no;
  r[2] = 0;
  r[3] = 0;
  PutLE64(r + 4, offset);
  PutLE32(r + 12, static_cast<std::uint32_t>(2 * count));
  std::memcpy(r + kRecordHead, old_bytes, count);
  std::memcpy(r + kRecordHead + count, new_bytes, count);
  std::uint32_t crc = Crc(r, 16, GenerationCrc(FGeneration));
  crc = Crc(r + kRecordHead, 2 * count, crc);
  PutLE32(r + 16, crc);
  FRecord.insert(FRecord.begin() + static_cast<std::ptrdiff_t>(kHeaderSize), r,
                 r + kRecordHead + 2 * count);
  FWitnessed = true;
  return true;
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
  if (FWitnessed) {
    // The witness tells every reader that the change completed: the header
    // stays as written. This object knows it without a read.
    FComplete = FGeneration;
    FCompleteKnown = true;
    FWitnessed = false;
    FEnd = 0;
    std::fill(std::begin(FWrittenFiles), std::end(FWrittenFiles), false);
    return;
  }
  if (FDurable) {
    // The change reaches the device before the journal that could undo it
    // goes.
    for (std::uint8_t i = 0; i <= kBlobFile; ++i) {
      if (!FWrittenFiles[i] || FHandlers[i] == nullptr) continue;
      const_cast<TFileHandler*>(FHandlers[i])->Flush();
    }
  }
  FRecord.clear();
  WriteEmptyHeader();
  FEnd = 0;
  FMade = false;
  std::fill(std::begin(FWrittenFiles), std::end(FWrittenFiles), false);
}

// The journal emptied: its header alone, state 0, keeping the generation of
// the change that ended (the next one passes it). Synced when durable. The
// file keeps its length: what follows the header is stale.
void TTableJournal::WriteEmptyHeader() {
  std::uint8_t head[kHeaderSize];
  PutHeader(head, kStateEmpty, FGeneration);
  FFile->WriteAt(0, head, sizeof head);
  if (FDurable) FFile->Flush();
}

// The generation in the file's header; a file without one (new, cut to 0
// bytes, or of version 1) holds no stale record of version 2, and any
// generation serves.
void TTableJournal::ReadGeneration() {
  std::uint8_t head[kHeaderSize];
  const std::size_t got = FFile->ReadAt(0, head, sizeof head, true);
  const THeader header = ParseHeader(head, got);
  FGeneration = header.Valid && header.Version == kVersion ? header.Generation : 0;
  FGenerationKnown = true;
  // Bytes behind a header that is not one of this version's: nothing tells
  // their generation, so they go (the change check under the write lock has
  // put back whatever they held).
  if (got > 0 && !(header.Valid && header.Version == kVersion)) FFile->Truncate(0);
}

void TTableJournal::RolledBack(bool undone) noexcept {
  FRecord.clear();
  if (!Enabled() || FEnd == 0) return;
  const bool witnessed = std::exchange(FWitnessed, false);
  if (!undone || FMade) {
    // The files are not as the journal's start found them (or are a table
    // being made): the journal is what puts them right. A witness could
    // hold its new bytes while older ranges are back (the putting back
    // failed half-way): the journal then says state 1, put back whatever
    // the files hold.
    FKept = true;
    if (witnessed) {
      try {
        std::uint8_t head[kHeaderSize];
        PutHeader(head, kStateRecords, FGeneration);
        FFile->WriteAt(0, head, sizeof head);
      } catch (...) {  // the write errors are the ones reported
      }
    }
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
    WriteEmptyHeader();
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
  Forget();
}

void TTableJournal::Forget() noexcept {
  // Recover rewrote the file through a handle of its own.
  FRecord.clear();
  FGenerationKnown = false;
  FCompleteKnown = false;
  FWitnessed = false;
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
  const THeader header = ParseHeader(image.data(), image.size());
  // The journal emptied: a version-2 one by its header (the generation
  // goes on, so that no later change of the same generation is ever taken
  // for this one), an older one cut.
  auto empty = [&] {
    if (header.Valid && header.Version == kVersion) {
      std::uint8_t head[kHeaderSize];
      PutHeader(head, kStateEmpty, header.Generation);
      journal.WriteAt(0, head, sizeof head);
    } else {
      journal.Truncate(0);
    }
    if (durable) journal.Flush();
    journal.Close();
  };
  if (const std::optional<TWitness> witness = ParseWitness(image.data(), image.size(), header)) {
    auto read = [&](std::uint8_t file_no, std::uint64_t offset, std::uint8_t* out,
                    std::size_t count) -> std::optional<std::size_t> {
      if (files[file_no] == nullptr) return std::nullopt;
      return files[file_no]->ReadAt(offset, out, count, true);
    };
    if (WitnessSaysComplete(*witness, read)) {
      // Nothing to put back; the header says so from now on, which spares
      // later openers the question.
      empty();
      return TOutcome::kNothing;
    }
  }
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
  empty();
  return restored ? TOutcome::kRestored : TOutcome::kNothing;
}

void TTableJournal::Discard(const std::string& journal_name, TFileList* registry) noexcept {
  try {
    if (registry->FileExists(journal_name, false)) registry->DeleteFile(journal_name, false);
  } catch (...) {  // a journal left behind is emptied by the next writer
  }
}

}  // namespace rizoda
