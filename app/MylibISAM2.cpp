#include "app/MylibISAM2.h"

#include "app/Dialogs.h"
#include "app/TextFile.h"
#include "dataset/dataset.h"
#include "dataset/field.h"
#include "platform/cp932.h"
#include "platform/directories.h"

namespace kvlchk {
namespace {

using dataset::TDataSet;
using dataset::TField;

bool ConfirmOverwrite(const std::string& file_name) {
  if (!platform::FileExists(file_name)) return true;
  static const std::string kQuestion =
      platform::Sjis("同名のファイルがあります。上書をしてもよいですか？");
  return Dialogs().MessageDlg(kQuestion, TMsgDlgType::mtWarning,
                              {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo, TMsgDlgBtn::mbCancel},
                              TMsgDlgBtn::mbNo) == TModalResult::mrYes;
}

std::string HeaderLine(TDataSet& table) {
  std::string line;
  for (int i = 0; i < table.FieldCount(); ++i) {
    if (i > 0) line += ',';
    line += QuoteCsvText(table.Fields()[i]->DisplayLabel());
  }
  return line;
}

std::string RecordLine(TDataSet& table) {
  std::string line;
  for (int i = 0; i < table.FieldCount(); ++i) {
    const TField& field = *table.Fields()[i];
    if (i > 0) line += ',';
    if (IsBareCsvField(field.DataType())) {
      line += field.AsString();
    } else {
      line += QuoteCsvText(field.AsString());
    }
  }
  return line;
}

// Closes the table however the export ends.
class TCloseTable {
 public:
  explicit TCloseTable(TDataSet& table) : FTable(table) {}
  ~TCloseTable() {
    try {
      FTable.Close();
    } catch (...) {
      // The export's own error (if any) is the one to report.
    }
  }
  TCloseTable(const TCloseTable&) = delete;
  TCloseTable& operator=(const TCloseTable&) = delete;

 private:
  TDataSet& FTable;
};

}  // namespace

bool IsBareCsvField(dataset::TFieldType type) {
  switch (type) {
    case dataset::ftSmallint:
    case dataset::ftInteger:
    case dataset::ftWord:
    case dataset::ftFloat:
    case dataset::ftCurrency:
    case dataset::ftAutoInc:
      return true;
    default:
      return false;
  }
}

std::string QuoteCsvText(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  // A double quote (0x22) is never the trail byte of a CP932 character
  // (those are 0x40 and above), so every 0x22 byte is a quote of its own.
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

void TableToCsv(dataset::TDataSet& table, const std::string& file_name) {
  if (!ConfirmOverwrite(file_name)) return;
  TCloseTable close_table(table);
  table.Open();
  TTextFileWriter file(file_name);
  file.WriteLine(HeaderLine(table));
  while (!table.Eof()) {
    file.WriteLine(RecordLine(table));
    table.Next();
  }
  file.Close();
}

}  // namespace kvlchk
