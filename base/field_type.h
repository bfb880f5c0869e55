// The engine's field type and subtype codes, as stored at offsets 84 and 85 of
// a field descriptor and used for values throughout the engine (records, keys,
// expressions). The record encoding of each type is in record-level code; the
// physical sizes are:
//
//   Code  Type        Physical size      Code  Type        Physical size
//   1     string      declared size + 1  9     bytes       declared size
//   2     date        4                  10    time        4
//   3     BLOB        8                  11    timestamp   8
//   4     boolean     2                  12    word        2
//   5     smallint    2                  13    uint32      4
//   6     integer     4                  14    float10     10
//   7     float       8                  15    varbytes    declared size
//   8     BCD         34                 18    largeint    8
#pragma once

#include <cstdint>

namespace rizoda {

inline constexpr std::uint8_t kTypeNull = 0;  // the type of a NULL constant
inline constexpr std::uint8_t kTypeString = 1;
inline constexpr std::uint8_t kTypeDate = 2;
inline constexpr std::uint8_t kTypeBlob = 3;
inline constexpr std::uint8_t kTypeBoolean = 4;
inline constexpr std::uint8_t kTypeSmallint = 5;
inline constexpr std::uint8_t kTypeInteger = 6;
inline constexpr std::uint8_t kTypeFloat = 7;
inline constexpr std::uint8_t kTypeBCD = 8;
inline constexpr std::uint8_t kTypeBytes = 9;
inline constexpr std::uint8_t kTypeTime = 10;
inline constexpr std::uint8_t kTypeTimestamp = 11;
inline constexpr std::uint8_t kTypeWord = 12;
inline constexpr std::uint8_t kTypeUInt32 = 13;
inline constexpr std::uint8_t kTypeFloat10 = 14;
inline constexpr std::uint8_t kTypeVarBytes = 15;
inline constexpr std::uint8_t kTypeCursor = 17;
inline constexpr std::uint8_t kTypeLargeint = 18;

inline constexpr std::uint8_t kSubtypeNone = 0;
inline constexpr std::uint8_t kSubtypeMoney = 21;        // float
inline constexpr std::uint8_t kSubtypeMemo = 22;         // BLOB
inline constexpr std::uint8_t kSubtypeBinaryBlob = 23;   // BLOB (CAST ... AS BLOB)
inline constexpr std::uint8_t kSubtypeFmtMemo = 24;      // BLOB
inline constexpr std::uint8_t kSubtypeOleObj = 25;       // BLOB
inline constexpr std::uint8_t kSubtypeGraphic = 26;      // BLOB
inline constexpr std::uint8_t kSubtypeDbsOleObj = 27;    // BLOB
inline constexpr std::uint8_t kSubtypeTypedBinary = 28;  // BLOB
inline constexpr std::uint8_t kSubtypeAutoInc = 29;      // integer
inline constexpr std::uint8_t kSubtypeFixedChar = 31;    // string
inline constexpr std::uint8_t kSubtypeWideString = 32;   // string

}  // namespace rizoda
