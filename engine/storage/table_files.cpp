#include "engine/storage/table_files.h"
#include "platform/cp932.h"

#include <cstddef>

namespace rizoda {

namespace {

bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

}  // namespace

std::string_view TableFileExtension(TTableFileKind kind) {
  switch (kind) {
    case TTableFileKind::kData:
      return kDataFileExt;
    case TTableFileKind::kIndex:
      return kIndexFileExt;
    case TTableFileKind::kBlob:
      return kBlobFileExt;
    case TTableFileKind::kDataBackup:
      return kDataBackupExt;
    case TTableFileKind::kIndexBackup:
      return kIndexBackupExt;
    case TTableFileKind::kBlobBackup:
      return kBlobBackupExt;
    case TTableFileKind::kTemporary:
      return kTemporaryFileExt;
  }
  return kDataFileExt;
}

std::string TrimTableName(std::string_view table_name) {
  // A blank (<= 0x20) is never the trail byte of a double-byte character, so
  // trimming bytes from either end cannot cut one in half.
  std::size_t first = 0;
  std::size_t last = table_name.size();
  while (first < last && IsBlank(table_name[first])) ++first;
  while (last > first && IsBlank(table_name[last - 1])) --last;
  return std::string(table_name.substr(first, last - first));
}

std::string TableFileStem(std::string_view table_name) {
  std::string name = TrimTableName(table_name);
  // The extension is what follows the last dot of the last path component.
  std::size_t slash = name.rfind('/');
  std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
      platform::SameTextAscii(std::string_view(name).substr(dot), kDataFileExt)) {
    name.resize(dot);
  }
  return name;
}

std::string TableFileName(std::string_view directory, std::string_view table_name,
                          TTableFileKind kind) {
  std::string result(directory);
  if (!result.empty() && result.back() != '/') result += '/';
  result += TableFileStem(table_name);
  result += TableFileExtension(kind);
  return result;
}

}  // namespace rizoda
