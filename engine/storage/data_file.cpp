/*
 * Handles a table's data file: a fixed header of dh::kSize bytes, then one descriptor of
 * kFieldDescSize bytes per field, then record slots of RecordSize bytes starting at DataOffset().
 * InitHeader lays out a new table's fields and builds its header in memory. Open reads and checks
 * the header and descriptors, then sizes the record cache. Both are kept in FHeader and
 * FDescriptors; WriteHeader and WriteDescriptors store them only when FHeaderChanged or
 * FDescriptorsChanged is set, unless WriteHeader is forced. On an encrypted table the descriptors
 * and header strings are scrambled on disk and plain in memory.
 */
#include "engine/storage/data_file.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/date_time.h"
#include "base/engine_error.h"
#include "engine/storage/literal_text.h"
#include "engine/storage/scramble.h"
#include "platform/cp932.h"
#include "platform/local_time.h"

namespace rizoda {

namespace {

// Only spaces are trimmed, so " Id " and "ID" give the same key in VerifyStructure's
// duplicate-name check.
std::string TrimmedUpper(std::string_view name) {
  std::size_t first = 0;
  std::size_t last = name.size();
  while (first < last && name[first] == ' ') ++first;
  while (last > first && name[last - 1] == ' ') --last;
  return platform::UpperCaseAscii(name.substr(first, last - first));
}

// A field name starts with a letter, "_" or a character code 128..254.
bool IsIdentifierStart(unsigned char c) {
  // Code 255 is excluded.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}

// LastUpdated: local days since 1899-12-30 with the time of day as fraction,
// minus 693594 (the day number of 1899-12-30).
double LastUpdatedNow() {
  // The day count is taken relative to kDayOfDelphiEpoch, and the time of day is added as a
  // fraction of kMsPerDay: at 12:00:00.000, ms is 43200000, giving 0.5.
  platform::TLocalDateTime now = platform::LocalNow();
  std::int32_t day = 0;
  std::int32_t ms = 0;
  TryEncodeDate(now.Year, now.Month, now.Day, day);
  TryEncodeTime(now.Hour, now.Minute, now.Second, now.Millisecond, ms);
  double days = static_cast<double>(day - kDayOfDelphiEpoch) + static_cast<double>(ms) / kMsPerDay;
  return days - kLastUpdatedBias;
}

// Works on a copy. It applies the same ScrambleBytes pass with kHeaderStringSeed that InitHeader
// ran over these strings when storing them.
std::string Unscrambled(std::string_view stored, bool encrypted) {
  std::string s(stored);
  if (encrypted)
    ScrambleBytes(reinterpret_cast<std::uint8_t*>(s.data()), s.size(), kHeaderStringSeed);
  return s;
}

// Physical sizes and offsets of a new table's descriptors, as a table is
// created: auto-increment at 5, stored fields from 9 on, each advancing by
// its physical size + 1. Returns the record size.
std::uint32_t LayOutFields(std::span<TFieldDescBytes> descriptors) {
  // Computed fields get offset 0 and take no record bytes. Each stored field takes its physical
  // size plus one byte: with physical sizes 4 and 10, offsets are 9 and 14 and the record size is
  // 25. Offsets saturate at 0xFFFF because the descriptor holds 16 bits, while `running` keeps
  // counting, so that InitHeader can see a record that is too large.
  std::uint32_t running = rec::kFirstField;
  for (TFieldDescBytes& bytes : descriptors) {
    TFieldDescView d(bytes.data());
    std::uint8_t phys = PhysicalSize(d.Type(), d.Size());
    d.SetPhysSize(phys);
    d.SetPhysScale(d.Scale());
    // Clears every byte from fd::kReserved to the end of the descriptor.
    std::memset(bytes.data() + fd::kReserved, 0, kFieldDescSize - fd::kReserved);
    if (d.IsAutoIncrement()) {
      d.SetOffset(rec::kRowId);
    } else if (d.Computed()) {
      d.SetOffset(0);
    } else {
      d.SetOffset(static_cast<std::uint16_t>(running > 0xFFFF ? 0xFFFF : running));
      running += phys + 1u;
    }
  }
  return running;
}

}  // namespace

// With no shared state passed in, the file owns a private TTableState, so FState is never null.
TDataFile::TDataFile(std::string file_name, TTableState* state, TFileList* registry)
    : TFileHandler(std::move(file_name), registry) {
  if (state == nullptr) {
    FOwnState = std::make_unique<TTableState>();
    state = FOwnState.get();
  }
  FState = state;
  if (!FState->TableName.empty()) SetTableName(FState->TableName);
  if (!FState->Directory.empty()) SetDatabaseName(FState->Directory);
}

// The cached records, orphans included, die with their slabs.
TDataFile::~TDataFile() = default;

void TDataFile::Raise(std::uint16_t code) const {
  RaiseError(code);
}

TFilePlace TDataFile::RecordPlace(std::int64_t record_no) const {
  // The location used in error reports for a record: record unit `record_no`, counted in slots of
  // RecordSize bytes from DataOffset().
  return TFilePlace::At(TFilePlace::TUnit::kRecord, record_no, 1, DataOffset(), RecordSize());
}

TFilePlace TDataFile::FieldPlace(int position) const {
  // Field descriptors are counted from 1 and begin right after the dh::kSize-byte header.
  return TFilePlace::At(TFilePlace::TUnit::kField, position, 1, dh::kSize, kFieldDescSize);
}

void TDataFile::RequirePosition(int position) const {
  // The bound comes from the loaded descriptor bytes rather than the header's FieldCount, so
  // before descriptors are loaded every position is out of range.
  if (position < 1 || position > static_cast<int>(FDescriptors.size() / kFieldDescSize)) {
    std::string text = std::to_string(position);
    RaiseEngineError(RIZODA_OUTOFRANGE, {.text = text, .table = TableName()});
  }
}

// --- Creating and opening ---------------------------------------------------

void TDataFile::InitHeader(const TDataHeaderInit& init,
                           std::span<const TFieldDescBytes> descriptors) {
  // The limits are checked before Create, so a table that breaks them leaves no file behind.
  if (descriptors.size() > kMaxFieldCount) Raise(RIZODA_FLDLIMIT);
  std::vector<TFieldDescBytes> fields(descriptors.begin(), descriptors.end());
  std::size_t blobs = 0;
  for (const TFieldDescBytes& f : fields) {
    if (TConstFieldDescView(f.data()).Type() == kTypeBlob && ++blobs > kMaxBlobFieldCount) {
      Raise(RIZODA_BLOBLIMIT);
    }
  }
  std::uint32_t record_size = LayOutFields(fields);
  // The header stores the record size in 16 bits.
  if (record_size > 0xFFFF) Raise(RIZODA_RECTOOBIG);

  std::array<std::uint8_t, dh::kSize> header{};
  TDataHeaderView h(header.data());
  h.SetLocaleID(init.LocaleID);
  h.SetSortID(init.SortID);
  h.SetUserMajorVersion(init.UserMajorVersion);
  h.SetUserMinorVersion(init.UserMinorVersion);
  h.SetEncrypted(init.Encrypted ? 1 : 0);
  // The password is stored only for encrypted tables. Both strings are scrambled from one byte
  // past their field's start, over their length as read back through the view.
  if (init.Encrypted) {
    h.SetPassword(init.Password);
    h.SetDescription(init.Description);
    ScrambleBytes(header.data() + dh::kPassword + 1, h.Password().size(), kHeaderStringSeed);
    ScrambleBytes(header.data() + dh::kDescription + 1, h.Description().size(), kHeaderStringSeed);
  } else {
    h.SetDescription(init.Description);
  }
  h.SetFieldCount(static_cast<std::uint16_t>(fields.size()));
  h.SetBlobBlockSize(init.BlobBlockSize);
  h.SetBlobFieldCount(static_cast<std::uint16_t>(blobs));
  h.SetFormatVersion(kDataFormatVersion);
  h.SetNextRecordNo(1);
  h.SetRecordSize(static_cast<std::uint16_t>(record_size));

  // Descriptors are kept plain in memory; WriteDescriptors scrambles a copy when the table is
  // encrypted. Setting both changed flags makes the next writes store the new header and
  // descriptors.
  DropCachedRecords();
  TFileHandler::Create();
  FHeader = header;
  FDescriptors.assign(fields.size() * kFieldDescSize, 0);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::memcpy(FDescriptors.data() + i * kFieldDescSize, fields[i].data(), kFieldDescSize);
  }
  FDescriptorsLoaded = true;
  FHeaderChanged = true;
  FDescriptorsChanged = true;
  FState->Encrypted = init.Encrypted;
  // Runs last because it needs the RecordSize of the header just built.
  SizeCache();
}

void TDataFile::Open() {
  TFileHandler::Open();
  try {
    FDescriptorsLoaded = false;
    FDescriptors.clear();
    // The order matters: ReadDescriptors needs the header's FieldCount and Encrypted flag, the
    // bounds check needs the descriptors and RecordSize, and SizeCache needs RecordSize.
    ReadHeader();
    ReadDescriptors();
    CheckDescriptorBounds();
    SizeCache();
  } catch (...) {
    FDescriptors.clear();
    FDescriptorsLoaded = false;
    try {
      TFileHandler::Close();
    } catch (...) {  // the first error is the one to report
    }
    throw;
  }
}

void TDataFile::Close() {
  // Cached records go before their slabs are released.
  DropCachedRecords();
  FPool.Clear();
  FSlabs.Release(0);
  FDescriptorsLoaded = false;
  TFileHandler::Close();
}

void TDataFile::SizeCache() {
  std::uint16_t size = RecordSize();
  // Records that fit in an 8 KiB block: RecordSize 100 gives 81, and any size above 8192 or a size
  // of 0 gives 1.
  FRecordsPerBlock = size == 0 ? 1 : std::max(1, 8192 / size);
  FSlabs.SetSlotBytes(size);
  // Capacity never falls below FIndex.Count().
  FCapacity = std::max(NominalCapacity(), FIndex.Count());
}

std::size_t TDataFile::NominalCapacity() const {
  const TSessionSettings& s = FState->S();
  // DataBufferRecords 1000 with DataBufferBytes 65536 and RecordSize 100 gives min(1000, 655) =
  // 655, and never less than 1.
  std::int64_t records = s.DataBufferRecords;
  if (RecordSize() != 0)
    records = std::min<std::int64_t>(records, s.DataBufferBytes / RecordSize());
  return static_cast<std::size_t>(std::max<std::int64_t>(records, 1));
}

// --- Header ----------------------------------------------------------------

// What must hold before a header read from disk is taken: the format, a
// field count the descriptors can have, and, once the descriptors are in
// use, the same shape (another program cannot restructure an open table).
void TDataFile::CheckHeader(const std::uint8_t* bytes) const {
  TConstDataHeaderView h(bytes);
  // A foreign format version is reported as such before any field is checked as corrupt.
  if (h.FormatVersion() != kDataFormatVersion) Raise(RIZODA_OLDVERSION);
  const auto bad = [&](const std::string& what) {
    RaiseCorrupt(RIZODA_HEADERCORRUPT, what, TFilePlace::Header());
  };
  if (h.FieldCount() > kMaxFieldCount) {
    bad("FieldCount " + std::to_string(h.FieldCount()) + " above " +
        std::to_string(kMaxFieldCount));
  }
  if (h.RecordSize() < rec::kFirstField) {
    bad("RecordSize " + std::to_string(h.RecordSize()) + " below the record header's " +
        std::to_string(rec::kFirstField) + " bytes");
  }
  // 1 means a file with no record slots yet; the upper bound allows every slot to be in use.
  if (h.NextRecordNo() < 1 || h.NextRecordNo() > kMaxRecordSlots + 1) {
    bad("NextRecordNo " + std::to_string(h.NextRecordNo()) + " outside 1.." +
        std::to_string(kMaxRecordSlots + 1));
  }
  // Only a header reread while the table is open is compared with the loaded shape.
  if (FDescriptorsLoaded && (h.FieldCount() != FieldCount() || h.RecordSize() != RecordSize())) {
    bad(std::to_string(h.FieldCount()) + " fields in records of " + std::to_string(h.RecordSize()) +
        " bytes while open with " + std::to_string(FieldCount()) + " fields in records of " +
        std::to_string(RecordSize()) + " bytes");
  }
}

void TDataFile::ReadHeader() {
  std::array<std::uint8_t, dh::kSize> bytes{};
  ReadAt(0, bytes.data(), bytes.size());
  CheckHeader(bytes.data());
  FHeader = bytes;
  // A freshly read header has no unsaved changes. The shared state's Encrypted flag follows the
  // file.
  FHeaderChanged = false;
  FState->Encrypted = Encrypted();
}

bool TDataFile::HeaderChangedOnDisk() {
  std::array<std::uint8_t, dh::kSize> bytes{};
  ReadAt(0, bytes.data(), bytes.size());
  // ChangeCount alone decides: when it matches, the disk header is neither validated nor taken.
  // When it differs, the checked header replaces FHeader while FHeaderChanged stays as it was.
  if (TConstDataHeaderView(bytes.data()).ChangeCount() == ChangeCount()) return false;
  CheckHeader(bytes.data());
  FHeader = bytes;
  return true;
}

bool TDataFile::WriteHeader(bool force) {
  if (!force && !FHeaderChanged) return false;
  std::array<std::uint8_t, dh::kSize> bytes = FHeader;
  TDataHeaderView h(bytes.data());
  // Every write raises ChangeCount, which is what HeaderChangedOnDisk in other handles compares.
  // HeaderChangedFlag records whether the write carried in-memory changes, so a forced write of an
  // unchanged header stores 0.
  h.SetChangeCount(h.ChangeCount() + 1);
  h.SetWriterStamp(kWriterStampValue);
  h.SetReserved120(0);
  h.SetHeaderChangedFlag(FHeaderChanged ? 1 : 0);
  h.SetLastUpdated(LastUpdatedNow());
  WriteAt(0, bytes.data(), bytes.size());
  // FHeader takes the written bytes, so this handle's ChangeCount matches the disk and its own
  // HeaderChangedOnDisk returns false.
  FHeader = bytes;
  FState->WrittenTo = true;
  FHeaderChanged = false;
  return true;
}

void TDataFile::MarkHeaderChanged() {
  MutableHeader().SetChangeCount(ChangeCount() + 1);
  FHeaderChanged = true;
}

std::uint32_t TDataFile::BlobBlockSize() const {
  std::uint32_t size = Header().BlobBlockSize();
  // A stored block size of 0 means kDefaultBlobBlockSize.
  return size == 0 ? kDefaultBlobBlockSize : size;
}

std::string TDataFile::Password() const {
  return Unscrambled(Header().Password(), Encrypted());
}
std::string TDataFile::Description() const {
  return Unscrambled(Header().Description(), Encrypted());
}

// --- Descriptors -------------------------------------------------------------

void TDataFile::ReadDescriptors() {
  // The length comes from the header's FieldCount, so ReadHeader must run first. A table with no
  // fields reads nothing.
  std::vector<std::uint8_t> block(static_cast<std::size_t>(FieldCount()) * kFieldDescSize);
  if (!block.empty()) ReadAt(dh::kSize, block.data(), block.size());
  // Descriptors are unscrambled with kDataSeed, not the header-string seed.
  if (Encrypted()) ScrambleBytes(block.data(), block.size(), kDataSeed);
  FDescriptors = std::move(block);
  FDescriptorsLoaded = true;
  FDescriptorsChanged = false;
}

bool TDataFile::WriteDescriptors() {
  if (!FDescriptorsChanged) return false;
  // Only a copy is scrambled; FDescriptors stays plain.
  std::vector<std::uint8_t> block = FDescriptors;
  if (Encrypted()) ScrambleBytes(block.data(), block.size(), kDataSeed);
  if (!block.empty()) WriteAt(dh::kSize, block.data(), block.size());
  FState->WrittenTo = true;
  if (FState->S().ForceBufferFlush) Flush();
  FDescriptorsChanged = false;
  return true;
}

// Every stored field must lie inside the record, after the record header, so
// that no field access can reach past a record buffer whatever the file says.
void TDataFile::CheckDescriptorBounds() const {
  for (int i = 1; i <= FieldCount(); ++i) {
    TConstFieldDescView d = FieldDesc(i);
    // Fields that are not stored hold no record bytes and are not checked.
    if (!d.Stored()) continue;
    // A field spans its offset, one byte more and its physical size: offset 9 with physical size 4
    // covers bytes 9..13, so end 14 must not exceed RecordSize.
    std::uint32_t end = static_cast<std::uint32_t>(d.Offset()) + 1u + d.PhysSize();
    if (d.Offset() < rec::kFirstField || end > RecordSize()) {
      RaiseCorrupt(RIZODA_HEADERCORRUPT,
                   "bytes " + std::to_string(d.Offset()) + ".." + std::to_string(end - 1) +
                       " outside the record's " + std::to_string(rec::kFirstField) + ".." +
                       std::to_string(RecordSize() - 1),
                   FieldPlace(i));
    }
    if (d.Type() == kTypeString && d.PhysSize() == 0) {
      RaiseCorrupt(RIZODA_HEADERCORRUPT, "string field of physical size 0", FieldPlace(i));
    }
  }
}

TConstFieldDescView TDataFile::FieldDesc(int position) const {
  RequirePosition(position);
  return TConstFieldDescView(FDescriptors.data() + (position - 1) * kFieldDescSize);
}

TFieldDescBytes TDataFile::GetFieldDesc(int position) const {
  TFieldDescBytes copy{};
  std::memcpy(copy.data(), FieldDesc(position).Bytes(), kFieldDescSize);
  // The copy carries the position it was taken from.
  TFieldDescView(copy.data()).SetCopyPosition(static_cast<std::uint16_t>(position));
  return copy;
}

std::optional<TFieldDescBytes> TDataFile::FindFieldDesc(std::string_view name) const {
  for (int i = 1; i <= FieldCount(); ++i) {
    // Names are compared ignoring ASCII case; the lowest matching position wins.
    if (platform::SameTextAscii(FieldDesc(i).Name(), name)) return GetFieldDesc(i);
  }
  return std::nullopt;
}

std::optional<TFieldDescBytes> TDataFile::FindFieldDescByNumber(int field_no) const {
  for (int i = 1; i <= FieldCount(); ++i) {
    if (FieldDesc(i).FieldNo() == field_no) return GetFieldDesc(i);
  }
  return std::nullopt;
}

// Only names, descriptions, subtype, required flag and the value texts are copied. Type, size,
// offset and physical size stay, so the record layout and the stored records are unaffected. Each
// text width is its capacity plus one byte.
void TDataFile::AlterFieldDesc(int position, const std::uint8_t* source) {
  RequirePosition(position);
  std::uint8_t* target = FDescriptors.data() + (position - 1) * kFieldDescSize;
  auto copy = [&](std::size_t offset, std::size_t width) {
    std::memcpy(target + offset, source + offset, width);
  };
  copy(fd::kFieldNo, 2);
  copy(fd::kName, kFieldNameCapacity + 1);
  copy(fd::kSubType, 1);
  copy(fd::kDescription, kValueTextCapacity + 1);
  copy(fd::kRequired, 1);
  copy(fd::kMinimum, kValueTextCapacity + 1);
  copy(fd::kMaximum, kValueTextCapacity + 1);
  copy(fd::kDefault, kValueTextCapacity + 1);
  FDescriptorsChanged = true;
}

// --- Verification ------------------------------------------------------------

void TDataFile::VerifyStructure() {
  if (Header().FormatVersion() != kDataFormatVersion) Raise(RIZODA_OLDVERSION);
  if (LocaleID() != 0 && !LocaleInstalled(Locale())) Raise(RIZODA_CANNOTLOADLDDRV);
  std::unordered_set<std::string> names;
  std::unordered_set<std::uint16_t> numbers;
  std::uint32_t running = rec::kFirstField;
  // Rebuilds the layout the way LayOutFields makes it and compares each descriptor against it,
  // then checks the header's counts against the file length.
  for (int i = 1; i <= FieldCount(); ++i) {
    TConstFieldDescView d = FieldDesc(i);
    const std::uint8_t* raw = d.Bytes();
    std::string_view name = d.Name();
    const auto need = [&](bool holds, const std::string& what) {
      if (!holds) RaiseCorrupt(RIZODA_HEADERCORRUPT, what, FieldPlace(i));
    };
    // raw[fd::kName] is the stored length byte of the name.
    need(!name.empty() && raw[fd::kName] <= kFieldNameCapacity, "field name empty or too long");
    need(IsIdentifierStart(static_cast<unsigned char>(name[0])),
         "field name starts with neither a letter, \"_\" nor a character code 128..254");
    need(names.insert(TrimmedUpper(name)).second, "field name used before");
    // Field numbers must run 1..N in position order.
    need(numbers.insert(d.FieldNo()).second && d.FieldNo() == i,
         "field number " + std::to_string(d.FieldNo()) + " at position " + std::to_string(i));
    need(d.Type() != 0, "field type 0");
    // Only string, bytes and varbytes fields declare a size; every other type must declare 0.
    bool sized = d.Type() == kTypeString || d.Type() == kTypeBytes || d.Type() == kTypeVarBytes;
    need(sized ? d.Size() <= kMaxDeclaredSize : d.Size() == 0,
         "size " + std::to_string(d.Size()) + " for field type " + std::to_string(d.Type()));
    need(IsValidFieldText(d.Type(), d.Minimum()) && IsValidFieldText(d.Type(), d.Maximum()) &&
             IsValidFieldText(d.Type(), d.Default()),
         "minimum, maximum or default not a value of the field's type");
    need(d.Scale() == 0 || d.Type() == kTypeBCD,
         "scale " + std::to_string(d.Scale()) + " for field type " + std::to_string(d.Type()));
    need(d.PhysSize() == PhysicalSize(d.Type(), d.Size()),
         "physical size " + std::to_string(d.PhysSize()) + " for field type " +
             std::to_string(d.Type()) + " of size " + std::to_string(d.Size()));
    if (d.IsAutoIncrement()) {
      need(d.Offset() == rec::kRowId, "auto-increment field at record offset " +
                                          std::to_string(d.Offset()) + ", not at the RowId");
    } else if (!d.Computed()) {
      // Stored fields must follow one another with no gaps, each taking its physical size plus one
      // byte.
      need(d.Offset() == running, "record offset " + std::to_string(d.Offset()) +
                                      " where the fields before end at " + std::to_string(running));
      running += d.PhysSize() + 1u;
    }
  }
  const auto bad = [&](const std::string& what) {
    RaiseCorrupt(RIZODA_HEADERCORRUPT, what, TFilePlace::Header());
  };
  if (RecordSize() != running) {
    bad("RecordSize " + std::to_string(RecordSize()) + ", but the fields take " +
        std::to_string(running) + " bytes");
  }
  std::uint64_t length = Size();
  std::uint64_t head = DataOffset();
  // A file of DataOffset() + 3 * RecordSize bytes holds 3 slots, so NextRecordNo must be 4.
  std::uint64_t slots = length > head ? (length - head) / RecordSize() : 0;
  if (length > head && (length - head) % RecordSize() != 0) {
    bad("file length " + std::to_string(length) + " is not " + std::to_string(head) +
        " header bytes and whole slots of " + std::to_string(RecordSize()) + " bytes");
  }
  if (slots + 1 != static_cast<std::uint64_t>(NextRecordNo())) {
    bad("NextRecordNo " + std::to_string(NextRecordNo()) + ", but the file holds " +
        std::to_string(slots) + " slots");
  }
  // The valid range is 0 through the slot count; Empty resets the value to 0.
  if (FirstFreeRecord() < 0 || static_cast<std::uint64_t>(FirstFreeRecord()) > slots) {
    bad("FirstFreeRecord " + std::to_string(FirstFreeRecord()) + " outside the file's " +
        std::to_string(slots) + " slots");
  }
}

// --- Emptying --------------------------------------------------------------

void TDataFile::Empty() {
  // The data is cut back to the header and descriptors, and the counters start over. Only the flag
  // is set here, so the reset header reaches the disk at the next WriteHeader, which raises
  // ChangeCount from 0 to 1.
  Truncate(DataOffset());
  FState->WrittenTo = true;
  DropCachedRecords();
  TDataHeaderView h = MutableHeader();
  h.SetChangeCount(0);
  h.SetFirstFreeRecord(0);
  h.SetNextRecordNo(1);
  h.SetLastAutoInc(0);
  FHeaderChanged = true;
}

}  // namespace rizoda
