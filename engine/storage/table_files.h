// The names of a table's files. A table is stored as up to three files side by
// side in one database directory, each named from the directory and the table
// name:
//
//   file        extension   backup (restructuring and repair)
//   data        ".DAT"      ".DBK"
//   index       ".IDX"      ".IBK"
//   BLOB        ".BLB"      ".BBK"
//
// The table name is trimmed of blanks; when its extension is ".DAT" (in any
// letter case) that extension is replaced by the wanted one, otherwise the
// wanted extension is appended, so "Orders.dat" gives "Orders.IDX" and
// "Orders.old" gives "Orders.old.IDX". Temporary files of the engine use
// ".TMP". Names are CP932; neither '.' nor '/' can be the second byte of a
// double-byte character, so plain byte searches are safe. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rizoda {

enum class TTableFileKind : std::uint8_t {
  kData,
  kIndex,
  kBlob,
  kDataBackup,
  kIndexBackup,
  kBlobBackup,
  kTemporary,
};

inline constexpr std::string_view kDataFileExt = ".DAT";
inline constexpr std::string_view kIndexFileExt = ".IDX";
inline constexpr std::string_view kBlobFileExt = ".BLB";
inline constexpr std::string_view kDataBackupExt = ".DBK";
inline constexpr std::string_view kIndexBackupExt = ".IBK";
inline constexpr std::string_view kBlobBackupExt = ".BBK";
inline constexpr std::string_view kTemporaryFileExt = ".TMP";

// The extension of a kind of file, with its dot.
std::string_view TableFileExtension(TTableFileKind kind);

// The table name without blanks around it (bytes up to and including the
// blank, as control characters count as blanks here).
std::string TrimTableName(std::string_view table_name);

// The table name as its files are named without extension: trimmed, and a
// ".DAT" extension (any letter case) removed.
std::string TableFileStem(std::string_view table_name);

// The full name of one file of the table: `directory` (a trailing separator
// is added when it has none and is not empty), the stem, the extension.
std::string TableFileName(std::string_view directory, std::string_view table_name,
                          TTableFileKind kind);

}  // namespace rizoda
