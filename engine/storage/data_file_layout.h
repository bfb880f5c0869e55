// Byte layout of a table's data file (".DAT"): the header, the field
// descriptors and the record slots. Other programs open the same files, so
// every offset and width here is binding. All integers are little-endian; a
// "short string of N" is one length byte and N character bytes.
//
//   offset 0                       TDataHeader, 127 bytes
//   offset 127                     FieldCount x TFieldDesc, 768 bytes each
//   offset 127 + 768 x FieldCount  record slots, RecordSize bytes each;
//                                  slot n (from 1) at + (n - 1) x RecordSize
//
// TDataHeader (127 bytes):
//   off  len  type      name              meaning
//     0    4  int32     ChangeCount       +1 on every header write
//     4    4  uint32    BlobBlockSize     bytes per BLOB block; 0 reads as 512
//     8    1  uint8     FormatVersion     always 5
//     9    4  int32     FirstFreeRecord   head of the free-slot chain, 0 = none
//    13    4  int32     NextRecordNo      slots in the file + 1
//    17    4  int32     LastAutoInc       last RowId issued
//    21    2  uint16    RecordSize        bytes per slot
//    23    2  uint16    FieldCount        0..1024
//    25    2  uint16    BlobFieldCount    fields of type 3, 0..128
//    27    8  double    LastUpdated       days since 1899-12-30 - 693594.0
//    35   51  sstr(50)  Description       scrambled when Encrypted
//    86    1  uint8     Encrypted         non-zero: password, scrambled files
//    87   16  sstr(15)  Password          scrambled with the header-string seed
//   103    2  uint16    LocaleID          collation language, 0 = byte order
//   105    2  uint16    SortID
//   107    2  uint16    UserMajorVersion
//   109    2  uint16    UserMinorVersion
//   111    1  uint8     (writer's header-changed flag at write time)
//   112    4  int32     LastBlobSerial    last BLOB revision serial issued
//   116    4  uint32    WriterStamp       33000 on every header write
//   120    4  uint32    (0 on every header write)
//   124    3  -         reserved, zero
//
// TFieldDesc (768 bytes):
//   off  len  type      meaning
//     0    2  uint16    field number (1-based, equals the position)
//     2   31  sstr(30)  field name
//    33   51  sstr(50)  field description
//    84    1  uint8     type code (TFieldType below)
//    85    1  uint8     subtype code
//    86    1  uint8     declared size (1..250 for string/bytes/varbytes, else 0)
//    87    1  uint8     declared scale (BCD only)
//    88    1  uint8     physical data size in the record
//    89    1  uint8     physical scale (copy of 87)
//    90    2  uint16    record offset of the null-flag byte (5 for autoinc)
//    92    1  uint8     required
//    93    1  uint8     character case: 0 none, 1 lower, 2 upper
//    94   51  sstr(50)  minimum value text
//   145   51  sstr(50)  maximum value text
//   196   51  sstr(50)  default value text
//   247    1  uint8     computed-field flag (engine-internal result tables)
//   248  520  -         reserved, zero (357..358 of an in-memory copy: position)
//
// Record header (first 9 bytes of every slot):
//     0    1  uint8     status: 0 active, 1 deleted
//     1    4  int32     active: own slot number; deleted: next free slot
//     5    4  int32     RowId (the auto-increment field's value)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "base/byte_order.h"
#include "base/bcd.h"
#include "base/date_time.h"
#include "base/field_type.h"

namespace rizoda {

// --- Data-file header ------------------------------------------------------
namespace dh {
inline constexpr std::size_t kChangeCount = 0;
inline constexpr std::size_t kBlobBlockSize = 4;
inline constexpr std::size_t kFormatVersion = 8;
inline constexpr std::size_t kFirstFreeRecord = 9;
inline constexpr std::size_t kNextRecordNo = 13;
inline constexpr std::size_t kLastAutoInc = 17;
inline constexpr std::size_t kRecordSize = 21;
inline constexpr std::size_t kFieldCount = 23;
inline constexpr std::size_t kBlobFieldCount = 25;
inline constexpr std::size_t kLastUpdated = 27;
inline constexpr std::size_t kDescription = 35;  // short string of 50
inline constexpr std::size_t kEncrypted = 86;
inline constexpr std::size_t kPassword = 87;  // short string of 15
inline constexpr std::size_t kLocaleID = 103;
inline constexpr std::size_t kSortID = 105;
inline constexpr std::size_t kUserMajorVersion = 107;
inline constexpr std::size_t kUserMinorVersion = 109;
inline constexpr std::size_t kHeaderChangedFlag = 111;
inline constexpr std::size_t kLastBlobSerial = 112;
inline constexpr std::size_t kWriterStamp = 116;
inline constexpr std::size_t kReserved120 = 120;
inline constexpr std::size_t kReserved124 = 124;
inline constexpr std::size_t kSize = 127;
static_assert(kReserved124 + 3 == kSize);
static_assert(kPassword + 16 == kLocaleID && kDescription + 51 == kEncrypted);
}  // namespace dh

inline constexpr std::uint8_t kDataFormatVersion = 5;
inline constexpr std::uint32_t kWriterStampValue = 33000;
inline constexpr std::size_t kDescriptionCapacity = 50;
inline constexpr std::size_t kPasswordCapacity = 15;
inline constexpr std::uint16_t kMaxFieldCount = 1024;
inline constexpr std::uint16_t kMaxBlobFieldCount = 128;
inline constexpr std::uint32_t kDefaultBlobBlockSize = 512;
inline constexpr std::size_t kFieldDescSize = 768;
// LastUpdated subtracts the day number of 1899-12-30 (693594.0).
inline constexpr double kLastUpdatedBias = kDayOfDelphiEpoch;

// Table limits, checked whenever a slot is appended.
inline constexpr std::int64_t kMaxRecordSlots = 200'000'000;
inline constexpr std::int64_t kMaxDataFileBytes = 4'000'000'000;

// --- Field descriptor ------------------------------------------------------
namespace fd {
inline constexpr std::size_t kFieldNo = 0;
inline constexpr std::size_t kName = 2;          // short string of 30
inline constexpr std::size_t kDescription = 33;  // short string of 50
inline constexpr std::size_t kType = 84;
inline constexpr std::size_t kSubType = 85;
inline constexpr std::size_t kSize = 86;
inline constexpr std::size_t kScale = 87;
inline constexpr std::size_t kPhysSize = 88;
inline constexpr std::size_t kPhysScale = 89;
inline constexpr std::size_t kOffset = 90;
inline constexpr std::size_t kRequired = 92;
inline constexpr std::size_t kCharCase = 93;
inline constexpr std::size_t kMinimum = 94;  // short string of 50
inline constexpr std::size_t kMaximum = 145;
inline constexpr std::size_t kDefault = 196;
inline constexpr std::size_t kComputed = 247;
inline constexpr std::size_t kReserved = 248;
// In a copy handed out by GetFieldDesc: the descriptor's 1-based position.
inline constexpr std::size_t kCopyPosition = 357;
static_assert(kReserved + 520 == kFieldDescSize);
static_assert(kDefault + 51 == kComputed && kMinimum + 51 == kMaximum);
}  // namespace fd

inline constexpr std::size_t kFieldNameCapacity = 30;
inline constexpr std::size_t kValueTextCapacity = 50;

inline constexpr std::uint8_t kMaxDeclaredSize = 250;

// Physical size of a value in the record for a type and declared size.
constexpr std::uint8_t PhysicalSize(std::uint8_t type, std::uint8_t declared_size) {
  switch (type) {
    case kTypeString:
      return static_cast<std::uint8_t>(declared_size + 1);
    case kTypeDate:
      return 4;
    case kTypeBlob:
      return 8;
    case kTypeBoolean:
      return 2;
    case kTypeSmallint:
      return 2;
    case kTypeInteger:
      return 4;
    case kTypeFloat:
      return 8;
    case kTypeBCD:
      return static_cast<std::uint8_t>(kBcdSize);
    case kTypeBytes:
      return declared_size;
    case kTypeTime:
      return 4;
    case kTypeTimestamp:
      return 8;
    case kTypeWord:
      return 2;
    case kTypeUInt32:
      return 4;
    case kTypeFloat10:
      return 10;
    case kTypeVarBytes:
      return declared_size;
    case kTypeLargeint:
      return 8;
    default:
      return declared_size;
  }
}

constexpr bool IsAutoInc(std::uint8_t type, std::uint8_t subtype) {
  return type == kTypeInteger && subtype == kSubtypeAutoInc;
}

// --- Record header ---------------------------------------------------------
namespace rec {
inline constexpr std::size_t kStatus = 0;
inline constexpr std::size_t kLink = 1;  // own slot number, or next free slot
inline constexpr std::size_t kRowId = 5;
inline constexpr std::size_t kFirstField = 9;
}  // namespace rec

inline constexpr std::uint8_t kSlotActive = 0;
inline constexpr std::uint8_t kSlotDeleted = 1;

// Views over one 768-byte field descriptor: `TFieldDescView` reads and
// writes, `TConstFieldDescView` only reads. A view does not own its bytes; it
// is valid while they are. Accessors read exactly the stored bytes: callers
// that use offsets and sizes to address a record must have checked the
// descriptor against the record size first (the data file does at open).
template <typename Byte>
class TBasicFieldDescView {
  static constexpr bool kMutable = !std::is_const_v<Byte>;

 public:
  explicit TBasicFieldDescView(Byte* bytes) : FBytes(bytes) {}
  // A read-only view from a read-write one.
  template <typename Other>
  requires(!kMutable && !std::is_same_v<Other, Byte>)
      TBasicFieldDescView(TBasicFieldDescView<Other> other)
      : FBytes(other.Bytes()) {}

  std::uint16_t FieldNo() const { return GetLE16(FBytes + fd::kFieldNo); }
  std::string_view Name() const { return GetShortString(FBytes + fd::kName, kFieldNameCapacity); }
  std::string_view Description() const {
    return GetShortString(FBytes + fd::kDescription, kValueTextCapacity);
  }
  std::uint8_t Type() const { return FBytes[fd::kType]; }
  std::uint8_t SubType() const { return FBytes[fd::kSubType]; }
  std::uint8_t Size() const { return FBytes[fd::kSize]; }
  std::uint8_t Scale() const { return FBytes[fd::kScale]; }
  std::uint8_t PhysSize() const { return FBytes[fd::kPhysSize]; }
  std::uint8_t PhysScale() const { return FBytes[fd::kPhysScale]; }
  std::uint16_t Offset() const { return GetLE16(FBytes + fd::kOffset); }
  bool Required() const { return FBytes[fd::kRequired] != 0; }
  std::uint8_t CharCase() const { return FBytes[fd::kCharCase]; }
  std::string_view Minimum() const {
    return GetShortString(FBytes + fd::kMinimum, kValueTextCapacity);
  }
  std::string_view Maximum() const {
    return GetShortString(FBytes + fd::kMaximum, kValueTextCapacity);
  }
  std::string_view Default() const {
    return GetShortString(FBytes + fd::kDefault, kValueTextCapacity);
  }
  bool Computed() const { return FBytes[fd::kComputed] != 0; }
  bool IsAutoIncrement() const { return IsAutoInc(Type(), SubType()); }
  // Whether the field has bytes of its own in the data file's record (not the
  // auto-increment field, which is the RowId, and not a computed field).
  bool Stored() const { return !IsAutoIncrement() && !Computed(); }
  // In a copy handed out by the data file: the descriptor's 1-based position.
  std::uint16_t CopyPosition() const { return GetLE16(FBytes + fd::kCopyPosition); }

  void SetFieldNo(std::uint16_t v) const requires kMutable { PutLE16(FBytes + fd::kFieldNo, v); }
  void SetName(std::string_view v) const requires kMutable {
    PutShortString(FBytes + fd::kName, kFieldNameCapacity, v);
  }
  void SetDescription(std::string_view v) const requires kMutable {
    PutShortString(FBytes + fd::kDescription, kValueTextCapacity, v);
  }
  void SetType(std::uint8_t v) const requires kMutable { FBytes[fd::kType] = v; }
  void SetSubType(std::uint8_t v) const requires kMutable { FBytes[fd::kSubType] = v; }
  void SetSize(std::uint8_t v) const requires kMutable { FBytes[fd::kSize] = v; }
  void SetScale(std::uint8_t v) const requires kMutable { FBytes[fd::kScale] = v; }
  void SetPhysSize(std::uint8_t v) const requires kMutable { FBytes[fd::kPhysSize] = v; }
  void SetPhysScale(std::uint8_t v) const requires kMutable { FBytes[fd::kPhysScale] = v; }
  void SetOffset(std::uint16_t v) const requires kMutable { PutLE16(FBytes + fd::kOffset, v); }
  void SetRequired(bool v) const requires kMutable { FBytes[fd::kRequired] = v ? 1 : 0; }
  void SetCharCase(std::uint8_t v) const requires kMutable { FBytes[fd::kCharCase] = v; }
  void SetMinimum(std::string_view v) const requires kMutable {
    PutShortString(FBytes + fd::kMinimum, kValueTextCapacity, v);
  }
  void SetMaximum(std::string_view v) const requires kMutable {
    PutShortString(FBytes + fd::kMaximum, kValueTextCapacity, v);
  }
  void SetDefault(std::string_view v) const requires kMutable {
    PutShortString(FBytes + fd::kDefault, kValueTextCapacity, v);
  }
  void SetComputed(bool v) const requires kMutable { FBytes[fd::kComputed] = v ? 1 : 0; }
  void SetCopyPosition(std::uint16_t v) const requires kMutable {
    PutLE16(FBytes + fd::kCopyPosition, v);
  }

  Byte* Bytes() const { return FBytes; }

 private:
  Byte* FBytes;
};

using TFieldDescView = TBasicFieldDescView<std::uint8_t>;
using TConstFieldDescView = TBasicFieldDescView<const std::uint8_t>;

// Views over the 127-byte data-file header, read-write and read-only, with the
// same ownership rules as the descriptor views. `Description` and `Password`
// are the stored (possibly scrambled) characters.
template <typename Byte>
class TBasicDataHeaderView {
  static constexpr bool kMutable = !std::is_const_v<Byte>;

 public:
  explicit TBasicDataHeaderView(Byte* bytes) : FBytes(bytes) {}

  std::int32_t ChangeCount() const { return GetLEI32(FBytes + dh::kChangeCount); }
  std::uint32_t BlobBlockSize() const { return GetLE32(FBytes + dh::kBlobBlockSize); }
  std::uint8_t FormatVersion() const { return FBytes[dh::kFormatVersion]; }
  std::int32_t FirstFreeRecord() const { return GetLEI32(FBytes + dh::kFirstFreeRecord); }
  std::int32_t NextRecordNo() const { return GetLEI32(FBytes + dh::kNextRecordNo); }
  std::int32_t LastAutoInc() const { return GetLEI32(FBytes + dh::kLastAutoInc); }
  std::uint16_t RecordSize() const { return GetLE16(FBytes + dh::kRecordSize); }
  std::uint16_t FieldCount() const { return GetLE16(FBytes + dh::kFieldCount); }
  std::uint16_t BlobFieldCount() const { return GetLE16(FBytes + dh::kBlobFieldCount); }
  double LastUpdated() const { return GetLEDouble(FBytes + dh::kLastUpdated); }
  std::string_view Description() const {
    return GetShortString(FBytes + dh::kDescription, kDescriptionCapacity);
  }
  std::uint8_t Encrypted() const { return FBytes[dh::kEncrypted]; }
  std::string_view Password() const {
    return GetShortString(FBytes + dh::kPassword, kPasswordCapacity);
  }
  std::uint16_t LocaleID() const { return GetLE16(FBytes + dh::kLocaleID); }
  std::uint16_t SortID() const { return GetLE16(FBytes + dh::kSortID); }
  std::uint16_t UserMajorVersion() const { return GetLE16(FBytes + dh::kUserMajorVersion); }
  std::uint16_t UserMinorVersion() const { return GetLE16(FBytes + dh::kUserMinorVersion); }
  std::uint8_t HeaderChangedFlag() const { return FBytes[dh::kHeaderChangedFlag]; }
  std::int32_t LastBlobSerial() const { return GetLEI32(FBytes + dh::kLastBlobSerial); }
  std::uint32_t WriterStamp() const { return GetLE32(FBytes + dh::kWriterStamp); }

  void SetChangeCount(std::int32_t v) const requires kMutable {
    PutLEI32(FBytes + dh::kChangeCount, v);
  }
  void SetBlobBlockSize(std::uint32_t v) const requires kMutable {
    PutLE32(FBytes + dh::kBlobBlockSize, v);
  }
  void SetFormatVersion(std::uint8_t v) const requires kMutable { FBytes[dh::kFormatVersion] = v; }
  void SetFirstFreeRecord(std::int32_t v) const requires kMutable {
    PutLEI32(FBytes + dh::kFirstFreeRecord, v);
  }
  void SetNextRecordNo(std::int32_t v) const requires kMutable {
    PutLEI32(FBytes + dh::kNextRecordNo, v);
  }
  void SetLastAutoInc(std::int32_t v) const requires kMutable {
    PutLEI32(FBytes + dh::kLastAutoInc, v);
  }
  void SetRecordSize(std::uint16_t v) const requires kMutable {
    PutLE16(FBytes + dh::kRecordSize, v);
  }
  void SetFieldCount(std::uint16_t v) const requires kMutable {
    PutLE16(FBytes + dh::kFieldCount, v);
  }
  void SetBlobFieldCount(std::uint16_t v) const requires kMutable {
    PutLE16(FBytes + dh::kBlobFieldCount, v);
  }
  void SetLastUpdated(double v) const requires kMutable {
    PutLEDouble(FBytes + dh::kLastUpdated, v);
  }
  void SetDescription(std::string_view v) const requires kMutable {
    PutShortString(FBytes + dh::kDescription, kDescriptionCapacity, v);
  }
  void SetEncrypted(std::uint8_t v) const requires kMutable { FBytes[dh::kEncrypted] = v; }
  void SetPassword(std::string_view v) const requires kMutable {
    PutShortString(FBytes + dh::kPassword, kPasswordCapacity, v);
  }
  void SetLocaleID(std::uint16_t v) const requires kMutable { PutLE16(FBytes + dh::kLocaleID, v); }
  void SetSortID(std::uint16_t v) const requires kMutable { PutLE16(FBytes + dh::kSortID, v); }
  void SetUserMajorVersion(std::uint16_t v) const requires kMutable {
    PutLE16(FBytes + dh::kUserMajorVersion, v);
  }
  void SetUserMinorVersion(std::uint16_t v) const requires kMutable {
    PutLE16(FBytes + dh::kUserMinorVersion, v);
  }
  void SetHeaderChangedFlag(std::uint8_t v) const requires kMutable {
    FBytes[dh::kHeaderChangedFlag] = v;
  }
  void SetLastBlobSerial(std::int32_t v) const requires kMutable {
    PutLEI32(FBytes + dh::kLastBlobSerial, v);
  }
  void SetWriterStamp(std::uint32_t v) const requires kMutable {
    PutLE32(FBytes + dh::kWriterStamp, v);
  }
  void SetReserved120(std::uint32_t v) const requires kMutable {
    PutLE32(FBytes + dh::kReserved120, v);
  }

  Byte* Bytes() const { return FBytes; }

 private:
  Byte* FBytes;
};

using TDataHeaderView = TBasicDataHeaderView<std::uint8_t>;
using TConstDataHeaderView = TBasicDataHeaderView<const std::uint8_t>;

// Size of the header and descriptor block that precedes the record slots.
constexpr std::uint64_t DataAreaOffset(std::uint16_t field_count) {
  return dh::kSize + static_cast<std::uint64_t>(kFieldDescSize) * field_count;
}

}  // namespace rizoda
