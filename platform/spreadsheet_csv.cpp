#include "platform/spreadsheet_csv.h"

namespace platform {
namespace {

// Reads a CSV text field by field. States of the scan:
//
//   field start --'"'--> quoted --'"' '"'--> quoted (one quote kept)
//        |                 |  \--'"' other--> after quote (text appended as is)
//        |                 \--CR LF / CR / LF--> quoted (LF kept)
//        \--other--> unquoted
//   unquoted / after quote --','--> field start (same record)
//                          --line end--> field start (new record)
class TCsvScanner {
 public:
  explicit TCsvScanner(std::string_view text) : FText(text) {}

  std::vector<std::vector<std::string>> Records() {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    while (FPos < FText.size()) {
      record.push_back(Field());
      if (FPos >= FText.size()) break;
      if (FText[FPos] == ',') {
        ++FPos;
        if (FPos >= FText.size()) record.emplace_back();  // "a," at the very end
        continue;
      }
      SkipLineEnd();
      records.push_back(std::move(record));
      record.clear();
    }
    if (!record.empty()) records.push_back(std::move(record));
    return records;
  }

 private:
  bool AtLineEnd() const { return FText[FPos] == '\r' || FText[FPos] == '\n'; }

  void SkipLineEnd() {
    if (FText[FPos] == '\r' && FPos + 1 < FText.size() && FText[FPos + 1] == '\n') ++FPos;
    ++FPos;
  }

  // Reads one field; leaves FPos at its delimiter or at the end.
  std::string Field() {
    std::string value;
    if (FText[FPos] == '"') {
      ++FPos;
      QuotedPart(value);
    }
    while (FPos < FText.size() && FText[FPos] != ',' && !AtLineEnd()) value += FText[FPos++];
    return value;
  }

  // Reads a quoted part after its opening quote, up to and past its closing
  // quote.
  void QuotedPart(std::string& value) {
    while (FPos < FText.size()) {
      const char c = FText[FPos];
      if (c == '"') {
        if (FPos + 1 < FText.size() && FText[FPos + 1] == '"') {
          value += '"';
          FPos += 2;
          continue;
        }
        ++FPos;
        return;
      }
      if (AtLineEnd()) {
        SkipLineEnd();
        value += '\n';
        continue;
      }
      value += c;
      ++FPos;
    }
  }

  std::string_view FText;
  std::size_t FPos = 0;
};

}  // namespace

std::vector<std::vector<std::string>> ParseCsv(std::string_view text) {
  return TCsvScanner(text).Records();
}

}  // namespace platform
