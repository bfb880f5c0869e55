#include "tools/rizoda/record_changer.h"

#include <ostream>
#include <vector>

#include "base/database_error.h"
#include "dataset/db_messages.h"
#include "base/engine_error.h"
#include "base/byte_order.h"
#include "platform/cp932.h"
#include "tools/rizoda/tool_common.h"

namespace rizoda::tool {

namespace {

using namespace dataset;

// Attempts at one record that another program keeps changing under us.
constexpr int kMaxAttempts = 50;

struct TTarget {
  TBookmark Mark;
  std::int32_t RowId;
};

std::int32_t CurrentRowId(TRIZODATable& table) {
  const std::uint8_t* image = table.CurrentImage();
  return image != nullptr ? GetLEI32(image + 5) : 0;
}

// The record's key in the active index, as "Field=value;..." (UTF-8), or
// its RowId where the table is in physical order or the cursor is elsewhere.
std::string Describe(TRIZODATable& table, std::int32_t row_id) {
  if (table.KeyFieldCount() > 0 && CurrentRowId(table) == row_id && !table.IsEmpty()) {
    std::string text;
    for (int i = 0; i < table.KeyFieldCount(); ++i) {
      TField& field = table.IndexField(i);
      if (i) text += ';';
      text += field.FieldName() + "=" + (field.IsNull() ? std::string() : field.AsString());
    }
    return platform::Cp932ToUtf8(text);
  }
  return "with RowId " + std::to_string(row_id);
}

// Whether `error` says that the record changed or went since we read it:
// then it is sought and checked again.
bool ChangedMeanwhile(const std::exception& error) {
  if (const auto* engine = dynamic_cast<const ERIZODAEngineError*>(&error)) {
    return engine->EngineCode == RIZODA_KEYORRECDELETED || engine->EngineCode == RIZODA_NOCURRREC ||
           engine->EngineCode == RIZODA_RECNOTFOUND;
  }
  const auto* database = dynamic_cast<const EDatabaseError*>(&error);
  return database != nullptr && database->Message() == dataset::msg::kRecordNotFound;
}

// Puts the table on `target` as it is now: false when it is gone, no longer
// passes, or its key belongs to another record.
bool Seek(TRIZODATable& table, const TTarget& target) {
  if (!table.BookmarkValid(target.Mark)) return false;
  table.GotoBookmark(target.Mark);
  return CurrentRowId(table) == target.RowId;
}

}  // namespace

TChangeCount ChangeEachRecord(TRIZODATable& table, const std::string& verb, std::ostream& progress,
                              const std::function<void()>& change) {
  std::vector<TTarget> targets;
  table.First();
  while (!table.Eof()) {
    targets.push_back({table.GetBookmark(), CurrentRowId(table)});
    table.Next();
  }
  TChangeCount count;
  for (const TTarget& target : targets) {
    for (int attempt = 1;; ++attempt) {
      try {
        if (!Seek(table, target)) {
          ++count.Skipped;
          break;
        }
        change();
        if (++count.Changed % 100000 == 0)
          progress << "rizoda: " << count.Changed << " records " << verb << "\n";
        break;
      } catch (const std::exception& e) {
        if (ChangedMeanwhile(e) && attempt < kMaxAttempts) continue;
        std::string what = FailureText(e);
        if (ChangedMeanwhile(e))
          what = "changed by another program " + std::to_string(attempt) + " times in a row (" +
                 what + ")";
        throw EToolError("record " + Describe(table, target.RowId) + ": " + what + "; " +
                         std::to_string(count.Changed) + " records were " + verb + " before it");
      }
    }
  }
  return count;
}

}  // namespace rizoda::tool
