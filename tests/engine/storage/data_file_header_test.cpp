/*
 * Tests how a TDataFile lays out, reads and checks its file header and field descriptors. The file
 * holds a 127-byte header, one 768-byte descriptor per field, then fixed-size record slots. The
 * fixture gives every test one table path, a shared file list, session settings and table state.
 * Create builds the header with InitHeader and writes it with WriteBuffers. OpenAgain opens the
 * existing file as a fresh object, and Patch overwrites disk bytes in place to fake damage or
 * another writer. Tests cover byte-exact golden layouts, creation limits, encryption, rejected
 * damaged headers, VerifyStructure failures, header rewrites and header changes seen on disk.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/data_file.h"
#include "base/date_time.h"
#include "engine/storage/record_image.h"
#include "engine/storage/scramble.h"
#include "engine/storage/table_files.h"
#include "platform/cp932.h"
#include "platform/fault_file_system.h"
#include "tests/engine/storage/data_file_test_util.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace rizoda {
namespace {

using kvltest::Bytes;
using kvltest::CheckTableFields;
using kvltest::CodeOf;
using kvltest::Field;
using kvltest::Hex;
using kvltest::ReadFileBytes;
using kvltest::Zeros;

class DataFileHeaderTest : public ::testing::Test {
 protected:
  // TableName is the name the engine reports as ContextTable in its errors, which later tests
  // check against "ChkTBL".
  DataFileHeaderTest() {
    state.TableName = "ChkTBL";
    state.Settings = &settings;
  }

  // Every helper goes through this one path, so Create, OpenAgain and Patch within a test all act
  // on the same file.
  std::string Path() const { return TableFileName(dir.dir(), "ChkTBL", TTableFileKind::kData); }

  // Creates the table and writes its header and descriptors; the file stays
  // open (exclusively, as created).
  std::unique_ptr<TDataFile> Create(const std::vector<TFieldDescBytes>& fields,
                                    const TDataHeaderInit& init = {}) {
    auto file = std::make_unique<TDataFile>(Path(), &state, &list);
    file->InitHeader(init, fields);
    // The three false arguments ask for a plain write of the buffered header and descriptors;
    // tests that want the file on disk rely on this call.
    file->WriteBuffers(false, false, false);
    return file;
  }

  std::unique_ptr<TDataFile> OpenAgain() {
    auto file = std::make_unique<TDataFile>(Path(), &state, &list);
    // Open reads the header and descriptors back from disk, so anything Patch changed is seen here
    // rather than in an earlier object.
    file->Open();
    return file;
  }

  void Patch(std::size_t offset, const std::string& bytes) {
    // The patch goes straight to the file, so an already open TDataFile keeps its old in-memory
    // header until it reads again.
    kvltest::PatchFileBytes(Path(), static_cast<long>(offset), bytes);
  }

  kvltest::TempDir dir;
  TFileList list;
  TSessionSettings settings;
  TTableState state;
};

// The header and descriptors of the check table, byte by byte. LastUpdated
// (offset 27) holds the time of the write and is checked for plausibility.
TEST_F(DataFileHeaderTest, CheckTableGolden) {
  Create(CheckTableFields())->Close();
  std::string file = ReadFileBytes(Path());
  // Two fields give 127 + 2 × 768 = 1663 bytes; nothing was inserted, so there are no slots.
  ASSERT_EQ(file.size(), 127u + 2 * 768);

  std::string header = Hex("01000000"             // ChangeCount: 0 at creation, +1 by the write
                           "00020000"             // BlobBlockSize 512
                           "05"                   // FormatVersion
                           "00000000"             // FirstFreeRecord
                           "01000000"             // NextRecordNo
                           "00000000"             // LastAutoInc
                           "0e00"                 // RecordSize 14
                           "0200"                 // FieldCount
                           "0000") +              // BlobFieldCount
                       Zeros(8) +                 // LastUpdated (masked)
                       Zeros(51) +                // Description
                       Hex("00") +                // Encrypted
                       Zeros(16) +                // Password
                       Hex("0000 0000 0100 0000"  // LocaleID, SortID, user version 1.0
                           "01"                   // header-changed flag of the writer
                           "00000000"             // LastBlobSerial
                           "e8800000"             // WriterStamp 33000
                           "00000000 000000");
  ASSERT_EQ(header.size(), 127u);
  std::string got = file.substr(0, 127);
  std::string last_updated = got.substr(27, 8);
  // LastUpdated depends on the clock, so those eight bytes are zeroed before the byte-for-byte
  // compare and checked on their own below.
  got.replace(27, 8, Zeros(8));
  EXPECT_EQ(got, header);
  double stamp = GetLEDouble(reinterpret_cast<const std::uint8_t*>(last_updated.data()));
  double expected = (CurrentDayNumber() - kDayOfDelphiEpoch) - 693594.0;
  // A tolerance of 1.0 around the midpoint of the expected day accepts any stamp written during
  // that day.
  EXPECT_NEAR(stamp, expected + 0.5, 1.0);

  auto descriptor = [](const char* number_and_name, const char* type_to_case) {
    std::string d = Hex(number_and_name);
    // The number, length byte and characters share the first 33 bytes of the descriptor.
    d += Zeros(33 - d.size());   // rest of the name
    d += Zeros(51);              // description
    d += Hex(type_to_case);      // offsets 84..93
    d += Zeros(768 - d.size());  // texts, flags, reserved
    return d;
  };
  EXPECT_EQ(file.substr(127, 768),
            descriptor("0100 03 534e6f", "06 1d 00 00 04 00 0500 00 00"));  // SNo at 5
  EXPECT_EQ(file.substr(895, 768),
            descriptor("0200 07 426f6f6b5f4944", "06 00 00 00 04 00 0900 00 00"));  // Book_ID at 9
}

// One field of each type: physical sizes and offsets worked out by hand.
TEST_F(DataFileHeaderTest, EveryTypeDescriptorsGolden) {
  std::vector<TFieldDescBytes> fields = {
      Field(1, "S", kTypeString, 0, 10),    Field(2, "D", kTypeDate),
      Field(3, "M", kTypeBlob, 22),         Field(4, "B", kTypeBoolean),
      Field(5, "SI", kTypeSmallint),        Field(6, "I", kTypeInteger),
      Field(7, "F", kTypeFloat, 21),        Field(8, "N", kTypeBCD, 0, 0, 2),
      Field(9, "BY", kTypeBytes, 0, 3),     Field(10, "T", kTypeTime),
      Field(11, "TS", kTypeTimestamp),      Field(12, "W", kTypeWord),
      Field(13, "VB", kTypeVarBytes, 0, 5), Field(14, "L", kTypeLargeint),
      Field(15, "A", kTypeInteger, 29)};
  Create(fields)->Close();
  std::string file = ReadFileBytes(Path());
  ASSERT_EQ(file.size(), 127u + 15 * 768);
  // Each stored field takes its physical size plus one byte. For example, S at 9 with physical
  // size 11 puts D at 21, and L at 117 with size 8 ends the record at 126 (0x7e). The
  // auto-increment A reuses offset 5 and adds nothing.
  EXPECT_EQ(file.substr(21, 6), Hex("7e00 0f00 0100"));  // RecordSize 126, 15 fields, 1 BLOB
  // Offsets 84..91 of each descriptor: type, subtype, size, scale, physical
  // size, physical scale, record offset.
  const char* expected[] = {
      "01 00 0a 00 0b 00 0900", "02 00 00 00 04 00 1500", "03 16 00 00 08 00 1a00",
      "04 00 00 00 02 00 2300", "05 00 00 00 02 00 2600", "06 00 00 00 04 00 2900",
      "07 15 00 00 08 00 2e00", "08 00 00 02 22 02 3700", "09 00 03 00 03 00 5a00",
      "0a 00 00 00 04 00 5e00", "0b 00 00 00 08 00 6300", "0c 00 00 00 02 00 6c00",
      "0f 00 05 00 05 00 6f00", "12 00 00 00 08 00 7500", "06 1d 00 00 04 00 0500"};
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(file.substr(127 + 768 * i + 84, 8), Hex(expected[i])) << "field " << i + 1;
  }
  // Reopening and verifying shows that the hand-worked offsets also pass the engine's own
  // consistency checks.
  OpenAgain()->VerifyStructure();
}

TEST_F(DataFileHeaderTest, JapaneseNamesDifferingInATrailByteLetterAreDistinct) {
  // ア is 0x83 0x41 and ャ is 0x83 0x61: their trail bytes look like "A" and
  // "a", so a byte-wise case fold would take the two names for one.
  static const std::string kA = platform::Sjis("ア");
  static const std::string kSmallYa = platform::Sjis("ャ");
  Create({Field(1, kA, kTypeInteger), Field(2, kSmallYa, kTypeInteger)})->Close();
  auto file = OpenAgain();
  file->VerifyStructure();
  // Looking up both names, in either order, shows each resolves to its own field number.
  EXPECT_EQ(TFieldDescView(file->FindFieldDesc(kSmallYa)->data()).FieldNo(), 2);
  EXPECT_EQ(TFieldDescView(file->FindFieldDesc(kA)->data()).FieldNo(), 1);
}

TEST_F(DataFileHeaderTest, TablesWithoutStoredFields) {
  // No fields at all: 9-byte records right after the header.
  auto file = Create({});
  // Nine bytes are the status byte, the 4-byte link and the 4-byte RowId, with no field data after
  // them.
  EXPECT_EQ(file->RecordSize(), 9);
  TRecordPin pin;
  ASSERT_TRUE(file->GetRecord(nullptr, 1, pin));
  // Blank with true gives the slot a new RowId, which is why the disk shows RowId 1 after the link
  // 1.
  pin->Blank(1, true);
  pin.Release();
  file->WriteBuffers(false, false, false);
  file->Close();
  std::string bytes = ReadFileBytes(Path());
  // In the slot, status 00 is followed by link 1 (an active slot links to its own number) and
  // RowId 1.
  EXPECT_EQ(bytes.substr(127), Hex("00 01000000 01000000"));

  // Only the auto-increment field: it is the RowId at offset 5.
  auto only = Create({Field(1, "ID", kTypeInteger, kSubtypeAutoInc)});
  EXPECT_EQ(only->RecordSize(), 9);
  // An auto-increment field alone still needs only the 9-byte slot header, because it shares the
  // RowId's bytes.
  EXPECT_EQ(only->FieldDesc(1).Offset(), 5);
}

TEST_F(DataFileHeaderTest, CreationLimitsFailBeforeTheFileExists) {
  std::vector<TFieldDescBytes> blobs;
  // 129 BLOB fields is one more than the 128 accepted further down.
  for (int i = 1; i <= 129; ++i) blobs.push_back(Field(i, "B" + std::to_string(i), kTypeBlob));
  std::vector<TFieldDescBytes> wide;
  for (int i = 1; i <= 261; ++i) {
    // 261 strings of 250 need 9 + 261 × 252 = 65781 bytes, more than the two-byte RecordSize can
    // hold.
    wide.push_back(Field(i, "S" + std::to_string(i), kTypeString, 0, 250));
  }
  // 1025 copies of one descriptor exceed the field count limit; this case expects its own code,
  // different from the other two.
  std::vector<TFieldDescBytes> many(1025, Field(1, "X", kTypeSmallint));
  struct Case {
    const std::vector<TFieldDescBytes>* fields;
    std::uint16_t code;
  };
  for (Case c : {Case{&blobs, 9498}, Case{&wide, 9477}, Case{&many, 9492}}) {
    TDataFile file(Path(), &state, &list);
    EXPECT_EQ(CodeOf([&] { file.InitHeader({}, *c.fields); }), c.code);
    EXPECT_FALSE(file.Opened());
    // Each failure must come before anything is created on disk and leave the object unopened.
    EXPECT_FALSE(list.FileExists(Path(), false));
  }
  // 128 BLOB fields are allowed; 260 strings of 250 make 65529 bytes.
  blobs.pop_back();
  wide.pop_back();
  EXPECT_EQ(Create(blobs)->BlobFieldCount(), 128);
  // Each 250-character string takes 252 bytes, so 9 + 260 × 252 = 65529 fits.
  EXPECT_EQ(Create(wide)->RecordSize(), 9 + 260 * 252);
}

TEST_F(DataFileHeaderTest, EncryptedTableScramblesStringsDescriptorsAndSlots) {
  TDataHeaderInit init;
  init.Encrypted = true;
  init.Password = "secret";
  init.Description = "Books";
  auto file = Create(CheckTableFields(), init);
  // InitHeader copies the encryption flag into the shared table state, where other parts of the
  // engine can read it.
  EXPECT_TRUE(state.Encrypted);
  TRecordPin pin;
  ASSERT_TRUE(file->GetRecord(nullptr, 1, pin));
  pin->Blank(1, true);
  std::int32_t book = 12345;
  // Book_ID gets a value so the scrambled slot holds non-zero data to compare.
  SetFieldValue(file->FieldDesc(2), pin->Image(), &book);
  std::string image = Bytes(pin->Image(), 14);
  pin.Release();
  file->WriteBuffers(false, false, false);
  file->Close();

  std::string disk = ReadFileBytes(Path());
  // The header-string seed over the characters only; length bytes as they are.
  EXPECT_EQ(disk.substr(35, 6), Hex("05 5f7676766e"));       // "Books"
  // Offset 86 is the Encrypted flag, then the password's length byte 06 and its six scrambled
  // characters.
  EXPECT_EQ(disk.substr(86, 8), Hex("01 06 6e7c7a6f7875"));  // Encrypted, "secret"
  // Descriptors and slots with the data seed, each as one run.
  std::string plain = std::string(kvltest::Bytes(file->GetFieldDesc(1).data(), 357));
  std::string descriptors = disk.substr(127, 2 * 768);
  // Scrambling the disk bytes again with the same seed must give back the plain descriptors, and
  // the key runs across both descriptors as one sequence.
  ScrambleBytes(reinterpret_cast<std::uint8_t*>(descriptors.data()), descriptors.size(), kDataSeed);
  EXPECT_EQ(descriptors.substr(0, 357), plain);
  std::string slot = disk.substr(127 + 2 * 768);
  ASSERT_EQ(slot.size(), 14u);
  for (std::size_t i = 0; i < 14; ++i) {
    // Byte i of a slot is XORed with (Low + i) ^ (High − i), so the key restarts at each slot.
    std::uint8_t key = static_cast<std::uint8_t>((kDataSeed.Low + i) ^ (kDataSeed.High - i));
    EXPECT_EQ(static_cast<std::uint8_t>(slot[i]), static_cast<std::uint8_t>(image[i] ^ key));
  }

  // A fresh open must unscramble the password, description, field names and the record image.
  auto again = OpenAgain();
  EXPECT_EQ(again->Password(), "secret");
  EXPECT_EQ(again->Description(), "Books");
  EXPECT_EQ(again->FieldDesc(2).Name(), "Book_ID");
  ASSERT_TRUE(again->GetRecord(nullptr, 1, pin));
  EXPECT_EQ(Bytes(pin->Image(), 14), image);
  pin.Release();
  again->VerifyStructure();
}

TEST_F(DataFileHeaderTest, EmptyPasswordAndDescriptionStayEmpty) {
  TDataHeaderInit init;
  init.Encrypted = true;
  Create(CheckTableFields(), init)->Close();
  std::string disk = ReadFileBytes(Path());
  // With encryption but no text, both the description and password areas stay all zero rather than
  // holding scrambled length bytes.
  EXPECT_EQ(disk.substr(35, 51), Zeros(51));
  EXPECT_EQ(disk.substr(87, 16), Zeros(16));
  // Without encryption the description is stored as it is, the password not at all.
  init.Encrypted = false;
  init.Password = "secret";
  init.Description = "Plain";
  Create(CheckTableFields(), init)->Close();
  disk = ReadFileBytes(Path());
  EXPECT_EQ(disk.substr(35, 6), "\x05Plain");
  // The password is dropped without encryption, even though one was given.
  EXPECT_EQ(disk.substr(87, 16), Zeros(16));
}

TEST_F(DataFileHeaderTest, BlobBlockSizeZeroReadsAs512) {
  Create(CheckTableFields())->Close();
  // A stored BLOB block size of zero is read back as 512.
  Patch(4, Zeros(4));
  EXPECT_EQ(OpenAgain()->BlobBlockSize(), 512u);
  // Any non-zero size is taken as stored: 0x1000 is 4096.
  Patch(4, Hex("00100000"));
  EXPECT_EQ(OpenAgain()->BlobBlockSize(), 4096u);
}

// Whatever a damaged file says, opening fails with the engine's code and
// leaves the file closed.
TEST_F(DataFileHeaderTest, OpenRejectsDamagedHeaders) {
  struct Case {
    const char* what;
    std::size_t offset;
    std::string bytes;
    std::uint16_t code;
  };
  // Each case patches one copy of the check table and must fail Open with the listed code.
  const Case cases[] = {
      {"format version", 8, Hex("04"), 12035},
      {"too many fields", 23, Hex("0104"), 8961},
      {"record too small for its header", 21, Hex("0800"), 8961},
      {"no slot count", 13, Hex("00000000"), 8961},
      {"negative slot count", 13, Hex("ffffffff"), 8961},
      {"field beyond the record", 127 + 768 + 90, Hex("0c00"), 8961},
      {"field inside the record header", 127 + 768 + 90, Hex("0300"), 8961},
      {"descriptors missing", 23, Hex("0300"), 9217},
  };
  for (const Case& c : cases) {
    Create(CheckTableFields())->Close();
    Patch(c.offset, c.bytes);
    TDataFile file(Path(), &state, &list);
    EXPECT_EQ(CodeOf([&] { file.Open(); }), c.code) << c.what;
    EXPECT_FALSE(file.Opened()) << c.what;
    // A failed open must also leave no entry in the shared file list.
    EXPECT_EQ(list.Count(), 0u) << c.what;
  }
  // A file shorter than its header.
  kvltest::WriteFileBytes(Path(), Zeros(50));
  TDataFile file(Path(), &state, &list);
  ERIZODAEngineError e = kvltest::ErrorOf([&] { file.Open(); });
  EXPECT_EQ(e.EngineCode, 9217);
  EXPECT_EQ(e.ContextTable, "ChkTBL");
}

TEST_F(DataFileHeaderTest, VerifyStructureFindsEachInconsistency) {
  const std::size_t d1 = 127;        // SNo
  const std::size_t d2 = 127 + 768;  // Book_ID
  struct Case {
    const char* what;
    std::size_t offset;
    std::string bytes;
    std::uint16_t code;
  };
  // Unlike the cases above, these pass Open and are caught only by VerifyStructure. The last case
  // proves that a valid patch gives no error.
  const Case cases[] = {
      {"empty name", d2 + 2, Hex("00"), 8961},
      {"name starting with a digit", d2 + 3, "9", 8961},
      {"name too long", d2 + 2, Hex("1f"), 8961},
      {"same name, other case", d2 + 2, "\x03sno", 8961},
      {"same field number", d2, Hex("0100"), 8961},
      {"field number not its position", d2, Hex("0300"), 8961},
      {"type 0", d2 + 84, Hex("00"), 8961},
      {"integer with a size", d2 + 86, Hex("04"), 8961},
      {"scale outside BCD", d2 + 87, Hex("02"), 8961},
      {"physical size", d2 + 88, Hex("02"), 8961},
      {"default not an integer", d2 + 196,
       "\x03"
       "abc",
       8961},
      {"maximum out of range", d2 + 145,
       "\x0a"
       "9999999999",
       8961},
      {"auto-increment elsewhere", d1 + 90, Hex("0900"), 8961},
      {"record size", 21, Hex("0f00"), 8961},
      {"slot count", 13, Hex("02000000"), 8961},
      {"free slot beyond the file", 9, Hex("01000000"), 8961},
      {"locale not installed", 103, Hex("ffff"), 15878},
      {"valid default", d2 + 196,
       "\x03"
       "-12",
       0},
  };
  for (const Case& c : cases) {
    Create(CheckTableFields())->Close();
    Patch(c.offset, c.bytes);
    auto file = OpenAgain();
    EXPECT_EQ(CodeOf([&] { file->VerifyStructure(); }), c.code) << c.what;
  }
}

// A file whose length is not a whole number of slots still opens.
TEST_F(DataFileHeaderTest, RaggedLengthOpensButFailsVerification) {
  Create(CheckTableFields())->Close();
  // Twenty extra bytes make one 14-byte slot plus six loose bytes.
  kvltest::WriteFileBytes(Path(), ReadFileBytes(Path()) + Zeros(20));
  Patch(13, Hex("02000000"));
  auto file = OpenAgain();
  // Only whole slots are counted, so the six extra bytes are ignored when opening.
  EXPECT_EQ(file->SlotCount(), 1);
  EXPECT_EQ(CodeOf([&] { file->VerifyStructure(); }), 8961);
  // Cutting the file to 127 + 1536 + 14 leaves exactly one slot, which verifies cleanly.
  kvltest::WriteFileBytes(Path(), ReadFileBytes(Path()).substr(0, 127 + 1536 + 14));
  EXPECT_EQ(CodeOf([&] { OpenAgain()->VerifyStructure(); }), 0);
}

TEST_F(DataFileHeaderTest, WriteHeaderCountsAndFlags) {
  auto file = Create(CheckTableFields());
  EXPECT_EQ(file->ChangeCount(), 1);
  // WriteHeader returns whether it wrote; with no change and no force it does nothing.
  EXPECT_FALSE(file->WriteHeader(false));  // nothing changed
  state.WrittenTo = false;
  EXPECT_TRUE(file->WriteHeader(true));  // forced rewrite
  EXPECT_TRUE(state.WrittenTo);
  EXPECT_EQ(file->ChangeCount(), 2);
  // Byte 111 is the header-changed flag. It stays 0 when the write was only forced.
  EXPECT_EQ(ReadFileBytes(Path())[111], 0);  // no change behind it
  file->MarkHeaderChanged();
  // Marking a change raises ChangeCount to 3 at once in memory; the write that follows stores 4.
  EXPECT_EQ(file->ChangeCount(), 3);
  EXPECT_TRUE(file->HeaderChanged());
  EXPECT_TRUE(file->WriteHeader(false));
  EXPECT_FALSE(file->HeaderChanged());
  std::string disk = ReadFileBytes(Path());
  EXPECT_EQ(disk.substr(0, 4), Hex("04000000"));
  EXPECT_EQ(disk[111], 1);
  EXPECT_EQ(disk.substr(116, 8), Hex("e8800000 00000000"));
  // Counters change the header only in memory until it is written.
  file->IssueRowId();
  EXPECT_TRUE(file->HeaderChanged());
  // IssueRowId moves LastAutoInc (offset 17) only in memory; the disk still holds 0 until the next
  // header write.
  EXPECT_EQ(ReadFileBytes(Path()).substr(17, 4), Zeros(4));
  file->WriteHeader(false);
  EXPECT_EQ(ReadFileBytes(Path()).substr(17, 4), Hex("01000000"));
}

TEST_F(DataFileHeaderTest, FailedHeaderWriteLeavesTheHeader) {
  platform::TFaultInjectingFileSystem fs;
  platform::TScopedFileSystem use(fs);
  auto file = Create(CheckTableFields());
  file->IssueRowId();
  std::string before = Bytes(file->Header().Bytes(), 127);
  fs.FailNth(platform::TFsOp::kWrite, 1, EIO, ".DAT");
  // A failed write must leave the in-memory header as it was and keep it marked changed, so a
  // later attempt retries it.
  EXPECT_EQ(CodeOf([&] { file->WriteHeader(false); }), 9218);
  EXPECT_EQ(Bytes(file->Header().Bytes(), 127), before);
  EXPECT_TRUE(file->HeaderChanged());
  // The next write stores only 100 of the 127 bytes, which must count as a failure too.
  fs.ShortWriteNth(1, 100, ".DAT");
  EXPECT_EQ(CodeOf([&] { file->WriteHeader(false); }), 9218);
  EXPECT_EQ(Bytes(file->Header().Bytes(), 127), before);
  EXPECT_TRUE(file->WriteHeader(false));
  // Neither failed attempt added to ChangeCount: 1 from creation plus this one write gives 2.
  EXPECT_EQ(file->ChangeCount(), 2);
  // A failed read of the header changes nothing either.
  file->MarkHeaderChanged();
  before = Bytes(file->Header().Bytes(), 127);
  fs.FailNth(platform::TFsOp::kRead, 1, EIO, ".DAT");
  // HeaderChangedOnDisk rereads the header, so a failed read reports the read error and keeps the
  // current header.
  EXPECT_EQ(CodeOf([&] { file->HeaderChangedOnDisk(); }), 9217);
  EXPECT_EQ(Bytes(file->Header().Bytes(), 127), before);
}

TEST_F(DataFileHeaderTest, DescriptorCopiesLookupsAndAlter) {
  auto file = Create(CheckTableFields());
  TFieldDescBytes copy = file->GetFieldDesc(2);
  EXPECT_EQ(TConstFieldDescView(copy.data()).CopyPosition(), 2);
  // The copy records its position (2), while the stored descriptor keeps 0 there.
  EXPECT_EQ(TConstFieldDescView(file->FieldDesc(2).Bytes()).CopyPosition(), 0);
  ASSERT_TRUE(file->FindFieldDesc("book_id"));
  EXPECT_EQ(TConstFieldDescView(file->FindFieldDesc("BOOK_ID")->data()).FieldNo(), 2);
  // The lookup matches whole names only, so the prefix "Book" finds nothing.
  EXPECT_FALSE(file->FindFieldDesc("Book"));
  ASSERT_TRUE(file->FindFieldDescByNumber(1));
  EXPECT_EQ(TConstFieldDescView(file->FindFieldDescByNumber(1)->data()).Name(), "SNo");
  EXPECT_FALSE(file->FindFieldDescByNumber(3));
  // Field numbers 0 and 3 are outside the two fields and raise the same error.
  for (int bad : {0, 3}) EXPECT_EQ(CodeOf([&] { file->GetFieldDesc(bad); }), 9985);

  // Alter: name, number, subtype, description, required, texts; never the
  // type, sizes or offset.
  TFieldDescBytes source = Field(2, "Book_No", kTypeString, 7, 99, 3);
  TFieldDescView s(source.data());
  s.SetDescription("registration number");
  s.SetRequired(true);
  s.SetMinimum("1");
  s.SetMaximum("999999999");
  s.SetDefault("0");
  // This offset, like the string type and sizes set in the source, must be ignored by
  // AlterFieldDesc.
  s.SetOffset(77);
  file->AlterFieldDesc(2, source.data());
  EXPECT_TRUE(file->DescriptorsChanged());
  EXPECT_TRUE(file->WriteDescriptors());
  // The first call writes the altered descriptors and clears the change, so the second finds
  // nothing to write.
  EXPECT_FALSE(file->WriteDescriptors());
  file->Close();
  auto again = OpenAgain();
  TConstFieldDescView d = again->FieldDesc(2);
  EXPECT_EQ(d.Name(), "Book_No");
  EXPECT_EQ(d.SubType(), 7);
  EXPECT_EQ(d.Description(), "registration number");
  EXPECT_TRUE(d.Required());
  EXPECT_EQ(d.Minimum(), "1");
  EXPECT_EQ(d.Maximum(), "999999999");
  EXPECT_EQ(d.Default(), "0");
  EXPECT_EQ(d.Type(), kTypeInteger);
  EXPECT_EQ(d.Size(), 0);
  EXPECT_EQ(d.Offset(), 9);
  // Type, size, offset and physical size are still those of the original integer Book_ID.
  EXPECT_EQ(d.PhysSize(), 4);
}

TEST_F(DataFileHeaderTest, EmptyCutsTheFileAndResetsTheCounters) {
  auto file = Create(CheckTableFields());
  for (int i = 1; i <= 3; ++i) {
    TRecordPin pin;
    ASSERT_TRUE(file->AllocateSlot(nullptr, pin));
    pin->Blank(pin->RecordNo(), true);
  }
  file->WriteBuffers(false, false, false);
  TRecordPin pin;
  ASSERT_TRUE(file->GetRecord(nullptr, 2, pin));
  // Freeing slot 2 puts it on the free chain, which Empty must also clear.
  file->FreeSlot(*pin);
  pin.Release();
  file->Empty();
  // Empty resets ChangeCount to 0, so the write below stores 1.
  EXPECT_EQ(file->ChangeCount(), 0);
  EXPECT_EQ(file->NextRecordNo(), 1);
  EXPECT_EQ(file->FirstFreeRecord(), 0);
  EXPECT_EQ(file->LastAutoInc(), 0);
  EXPECT_EQ(file->CachedCount(), 0u);
  EXPECT_TRUE(file->HeaderChanged());
  file->WriteBuffers(false, false, false);
  std::string disk = ReadFileBytes(Path());
  // The file shrinks back to header plus descriptors: 127 + 1536 bytes.
  EXPECT_EQ(disk.size(), 127u + 1536);
  EXPECT_EQ(disk.substr(0, 4), Hex("01000000"));
  // The next record is number 1 again.
  ASSERT_TRUE(file->AllocateSlot(nullptr, pin));
  pin->Blank(pin->RecordNo(), true);
  // The RowId starts again at 1 as well, since LastAutoInc was reset.
  EXPECT_EQ(pin->RowId(), 1);
  EXPECT_EQ(pin->RecordNo(), 1);
}

// Another program appends and writes its header; this one sees the change.
TEST_F(DataFileHeaderTest, HeaderChangedByAnotherProgram) {
  Create(CheckTableFields())->Close();
  auto file = OpenAgain();
  // Nothing has written the file since this object opened it.
  EXPECT_FALSE(file->HeaderChangedOnDisk());
  kvltest::Signal done;
  std::string path = Path();
  kvltest::ChildProcess child([&] {
    TFileList own;
    // The child uses its own file list and no table state, so nothing is shared with the parent's
    // objects.
    TDataFile other(path, nullptr, &own);
    other.Open();
    TRecordPin pin;
    if (!other.AllocateSlot(nullptr, pin)) return 2;
    pin->Blank(pin->RecordNo(), true);
    std::int32_t book = 4711;
    SetFieldValue(other.FieldDesc(2), pin->Image(), &book);
    pin.Release();
    other.WriteBuffers(false, false, false);
    other.Close();
    done.Send();
    return 0;
  });
  ASSERT_EQ(done.Wait(), '!');
  // The child writes one record and closes before the parent looks again.
  ASSERT_EQ(child.Wait(), 0);
  EXPECT_TRUE(file->HeaderChangedOnDisk());
  EXPECT_EQ(file->NextRecordNo(), 2);
  EXPECT_EQ(file->LastAutoInc(), 1);
  // Creation's write gives 1 and the child's write adds 1, so the parent takes over 2 along with
  // the new counters.
  EXPECT_EQ(file->ChangeCount(), 2);
  TRecordPin pin;
  ASSERT_TRUE(file->GetRecord(nullptr, 1, pin));
  std::int32_t book = 0;
  EXPECT_FALSE(GetFieldValue(file->FieldDesc(2), pin->Image(), &book));
  EXPECT_EQ(book, 4711);
  // Once the new header has been taken over, a second check sees no further change.
  EXPECT_FALSE(file->HeaderChangedOnDisk());
}

// A header that changed shape under an open table is refused and not taken.
TEST_F(DataFileHeaderTest, ChangedHeaderMustKeepTheShape) {
  Create(CheckTableFields())->Close();
  auto file = OpenAgain();
  // ChangeCount 9 makes the header look changed, while RecordSize 16 changes the record shape.
  Patch(0, Hex("09000000"));
  Patch(21, Hex("1000"));
  std::string before = Bytes(file->Header().Bytes(), 127);
  EXPECT_EQ(CodeOf([&] { file->HeaderChangedOnDisk(); }), 8961);
  // The refused header is not taken: the in-memory bytes stay as they were.
  EXPECT_EQ(Bytes(file->Header().Bytes(), 127), before);
  Patch(21, Hex("0e00"));
  Patch(8, Hex("06"));
  // With the shape restored, an unknown format version stops ReadHeader with the same code Open
  // gives for version 4.
  EXPECT_EQ(CodeOf([&] { file->ReadHeader(); }), 12035);
  EXPECT_EQ(Bytes(file->Header().Bytes(), 127), before);
}

}  // namespace
}  // namespace rizoda
