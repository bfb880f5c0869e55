// The tool's commands on records: insert, import, dump, count, delete,
// update. Dump, count, delete and update take the records of an index range
// and a filter expression.
#include <cstdio>
#include <cstring>

#include "dataset/bcd.h"
#include "dataset/database_error.h"
#include "dataset/std_fields.h"
#include "dataset/stream.h"
#include "engine/components/engine_error.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/date_time.h"
#include "platform/cp932.h"
#include "tools/rizoda/csv_reader.h"
#include "tools/rizoda/json_writer.h"
#include "tools/rizoda/record_changer.h"
#include "tools/rizoda/rizoda_tool.h"
#include "tools/rizoda/tool_common.h"

namespace rizoda::tool {

using namespace dataset;

namespace {

struct TRangeOptions {
  std::string Index;
  bool HasRange = false;
  std::vector<TVariant> Low, High;
  std::string Format = "csv";
  bool HasFilter = false;
  std::string Filter;  // CP932
  bool NoCase = false;
  bool NoPartial = false;
  std::vector<std::string> Assignments;  // update: NAME=VALUE, CP932
};

std::vector<TVariant> RangeSide(const std::string& text) {
  std::vector<TVariant> values;
  if (text.empty()) return values;
  for (std::string& part : Split(text, ';')) values.emplace_back(std::move(part));
  return values;
}

// The options of dump, count, delete and update; `allow_format` for dump,
// `allow_assignments` (NAME=VALUE) for update.
TRangeOptions ParseRangeOptions(const std::vector<std::string>& rest, bool allow_format,
                                bool allow_assignments = false) {
  TRangeOptions options;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const std::string& arg = rest[i];
    const bool has_value = i + 1 < rest.size();
    if (arg == "--filter" && has_value) {
      options.HasFilter = true;
      options.Filter = platform::Utf8ToCp932(rest[++i]);
      if (options.Filter.find_first_not_of(" \t") == std::string::npos)
        throw EUsage("--filter needs an expression");
    } else if (arg == "--nocase") {
      options.NoCase = true;
    } else if (arg == "--nopartial") {
      options.NoPartial = true;
    } else if (arg == "--index" && has_value) {
      options.Index = platform::Utf8ToCp932(rest[++i]);
    } else if (arg == "--range" && has_value) {
      const std::string range = platform::Utf8ToCp932(rest[++i]);
      const std::size_t dots = range.find("..");
      if (dots == std::string::npos) throw EUsage("--range is LOW..HIGH: " + rest[i]);
      options.HasRange = true;
      options.Low = RangeSide(range.substr(0, dots));
      options.High = RangeSide(range.substr(dots + 2));
    } else if (allow_format && arg == "--format" && has_value) {
      options.Format = rest[++i];
      if (options.Format != "csv" && options.Format != "jsonl")
        throw EUsage("--format is csv or jsonl, not " + options.Format);
    } else if (allow_assignments && arg.rfind("--", 0) != 0 && arg.find('=') != std::string::npos) {
      options.Assignments.push_back(platform::Utf8ToCp932(arg));
    } else {
      throw EUsage("unexpected argument '" + arg + "'");
    }
  }
  if ((options.NoCase || options.NoPartial) && !options.HasFilter)
    throw EUsage("--nocase and --nopartial need --filter");
  return options;
}

// Opens the table with the index and range asked for.
std::unique_ptr<TRIZODATable> OpenRanged(TToolContext& ctx, const TRangeOptions& options) {
  auto table = ctx.MakeTable();
  table->SetIndexName(options.Index);
  table->Open();
  if (options.HasRange) {
    if (table->KeyFieldCount() == 0) throw EUsage("--range needs an index with key fields");
    if (static_cast<int>(std::max(options.Low.size(), options.High.size())) >
        table->KeyFieldCount())
      throw EUsage("--range has more values than the index has fields");
    table->SetRange(options.Low, options.High);
  }
  if (options.HasFilter) {
    TFilterOptions filter_options;
    if (options.NoCase) filter_options.Include(foCaseInsensitive);
    if (options.NoPartial) filter_options.Include(foNoPartialCompare);
    table->SetFilterOptions(filter_options);
    table->SetFilterText(options.Filter);
    table->SetFiltered(true);
  }
  return table;
}

// Assigns `text` to `field` as the user would type it; errors name the field.
void AssignText(TField& field, const std::string& text) {
  if (field.IsBlob()) {
    field.SetAsString(text);
  } else {
    field.SetText(text);
  }
}

// ---- Output formats -----------------------------------------------------------------------------

bool WrittenBare(TFieldType kind) {
  switch (kind) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftFloat:
    case ftCurrency:
    case ftAutoInc:
      return true;
    default:
      return false;
  }
}

// One CSV line: bare numbers, everything else in quotes with a quote inside
// doubled (so the line reads back as it was).
void AppendCsvValue(std::string& line, TField& field, const std::string& text) {
  if (WrittenBare(field.DataType())) {
    line += text;
    return;
  }
  line += '"';
  for (char c : text) {
    if (c == '"') line += '"';
    line += c;
  }
  line += '"';
}

std::string DateText(std::int32_t day) {
  const TDateParts d = DecodeDate(day);
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", d.Year, d.Month, d.Day);
  return buffer;
}

std::string TimeText(std::int32_t ms) {
  const TTimeParts t = DecodeTime(ms);
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", t.Hour, t.Minute, t.Second,
                t.Millisecond);
  return buffer;
}

std::string JsonValue(TField& field) {
  if (field.IsBlob()) {
    if (field.IsNull()) return "null";
    const std::string bytes = field.AsString();
    if (field.DataType() == ftMemo || field.DataType() == ftFmtMemo) return JsonString(bytes);
    return JsonUtf8String(Hex(bytes));
  }
  std::vector<std::uint8_t> data(static_cast<std::size_t>(std::max(field.DataSize(), 8)) + 2);
  if (!field.GetData(data.data())) return "null";
  const std::uint8_t* p = data.data();
  switch (field.DataType()) {
    case ftString:
    case ftFixedChar:
      return JsonString(reinterpret_cast<const char*>(p));
    case ftSmallint:
      return std::to_string(static_cast<std::int16_t>(GetLE16(p)));
    case ftWord:
      return std::to_string(GetLE16(p));
    case ftInteger:
    case ftAutoInc:
      return std::to_string(GetLEI32(p));
    case ftLargeint: {
      std::int64_t v;
      std::memcpy(&v, p, 8);
      return std::to_string(v);
    }
    case ftBoolean:
      return GetLE16(p) ? "true" : "false";
    case ftFloat:
    case ftCurrency: {
      double v;
      std::memcpy(&v, p, 8);
      return JsonNumber(v);
    }
    case ftBCD:
      return JsonUtf8String(BcdToStr(ReadBcd(p)));
    case ftDate:
      return JsonUtf8String(DateText(GetLEI32(p)));
    case ftTime:
      return JsonUtf8String(TimeText(GetLEI32(p)));
    case ftDateTime: {
      double v;
      std::memcpy(&v, p, 8);
      std::int32_t day = 0, ms = 0;
      DecodeTimestamp(v, day, ms);
      return JsonUtf8String(DateText(day) + "T" + TimeText(ms));
    }
    case ftBytes:
      return JsonUtf8String(Hex(std::string_view(reinterpret_cast<const char*>(p),
                                                 static_cast<std::size_t>(field.DataSize()))));
    case ftVarBytes: {
      const std::size_t n = std::min<std::size_t>(GetLE16(p), field.DataSize() - 2);
      return JsonUtf8String(Hex(std::string_view(reinterpret_cast<const char*>(p + 2), n)));
    }
    default:
      return JsonString(field.AsString());
  }
}

}  // namespace

// ---- Commands
// --------------------------------------------------------------------------------------

int Insert(TToolContext& ctx, const std::vector<std::string>& rest) {
  if (rest.empty()) throw EUsage("insert needs NAME=VALUE arguments");
  auto table = ctx.MakeTable();
  table->Open();
  table->Append();
  try {
    for (const std::string& arg : rest) {
      const std::string pair = platform::Utf8ToCp932(arg);
      const std::size_t eq = pair.find('=');
      if (eq == std::string::npos) throw EUsage("a value is NAME=VALUE: " + arg);
      TField* field = table->FindField(pair.substr(0, eq));
      if (!field) throw EUsage("no field '" + arg.substr(0, eq) + "' in the table");
      try {
        AssignText(*field, pair.substr(eq + 1));
      } catch (const std::exception& e) {
        throw EDatabaseError("field " + field->FieldName() + ": " + e.what());
      }
    }
    table->Post();
  } catch (...) {
    table->Cancel();
    throw;
  }
  return kExitOk;
}

int Import(TToolContext& ctx, const std::vector<std::string>& rest) {
  std::string file;
  bool exclusive = false;
  for (const std::string& arg : rest) {
    if (arg == "--exclusive")
      exclusive = true;
    else if (file.empty())
      file = arg;
    else
      throw EUsage("unexpected argument '" + arg + "'");
  }
  if (file.empty()) throw EUsage("import needs FILE.csv");
  TMemoryStream source;
  source.LoadFromFile(platform::Utf8ToCp932(file));
  TCsvReader reader(source.Data());
  std::vector<std::string> names, values;
  if (!reader.Next(names)) throw EDatabaseError(file + ": the file is empty");
  auto table = ctx.MakeTable();
  table->SetExclusive(exclusive);
  table->Open();
  std::vector<TField*> fields;
  for (const std::string& name : names) {
    TField* field = table->FindField(name);
    if (!field)
      throw EDatabaseError(file + ": line 1: no field '" + platform::Cp932ToUtf8(name) +
                           "' in the table");
    fields.push_back(field);
  }
  long imported = 0;
  for (;;) {
    bool more = false;
    try {
      more = reader.Next(values);
    } catch (const ECsvError& e) {
      throw EDatabaseError(file + ": " + e.what() + " (no record written for it)");
    }
    if (!more) break;
    if (values.size() == 1 && values[0].empty() && fields.size() > 1) continue;  // blank line
    const std::string where = file + ": line " + std::to_string(reader.RecordLine());
    if (values.size() != fields.size())
      throw EDatabaseError(where + ": " + std::to_string(values.size()) + " values for " +
                           std::to_string(fields.size()) + " fields (no record written for it)");
    table->Append();
    std::size_t i = 0;
    try {
      for (; i < fields.size(); ++i) AssignText(*fields[i], values[i]);
      table->Post();
    } catch (const std::exception& e) {
      table->Cancel();
      const std::string field =
          i < fields.size() ? ", field " + platform::Cp932ToUtf8(fields[i]->FieldName()) : "";
      throw EDatabaseError(where + field + ": " + e.what() + " (no record written for it)");
    }
    if (++imported % 100000 == 0) ctx.Err << "rizoda import: " << imported << " records\n";
  }
  ctx.Err << "rizoda import: " << imported << " records imported\n";
  return kExitOk;
}

int Dump(TToolContext& ctx, const std::vector<std::string>& rest) {
  const TRangeOptions options = ParseRangeOptions(rest, true);
  auto table = OpenRanged(ctx, options);
  std::vector<TField*> fields(table->Fields().begin(), table->Fields().end());
  const bool csv = options.Format == "csv";
  std::string line;
  if (csv) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i) line += ',';
      AppendCsvValue(line, *fields[i], fields[i]->DisplayLabel());
      if (WrittenBare(fields[i]->DataType())) {
        // Header labels are always quoted.
        line.resize(line.size() - fields[i]->DisplayLabel().size());
        line += '"' + fields[i]->DisplayLabel() + '"';
      }
    }
    line += "\r\n";
    ctx.Out << line;
  }
  table->SetBlockReadSize(1000);
  table->First();
  while (!table->Eof()) {
    line.clear();
    if (csv) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) line += ',';
        AppendCsvValue(line, *fields[i], fields[i]->Text());
      }
      line += "\r\n";
    } else {
      const std::uint8_t* image = table->CurrentImage();
      line = "{\"_slot\":" + std::to_string(GetLEI32(image + 1)) +
             ",\"_rowid\":" + std::to_string(GetLEI32(image + 5));
      for (TField* field : fields) {
        line += ',';
        line += JsonString(field->FieldName());
        line += ':';
        line += JsonValue(*field);
      }
      line += "}\n";
    }
    ctx.Out << line;
    table->Next();
  }
  table->SetBlockReadSize(0);
  return kExitOk;
}

int Count(TToolContext& ctx, const std::vector<std::string>& rest) {
  const TRangeOptions options = ParseRangeOptions(rest, false);
  auto table = OpenRanged(ctx, options);
  ctx.Out << table->RecordCount() << "\n";
  return kExitOk;
}

// Deletes the current record. The record's lock is taken first, as an edit
// takes it: a delete takes the table's write lock and then the record's, so
// beside another program editing the record (its lock held, the write lock
// wanted for its post) it would wait for the record with the write lock held
// and fail once the session's lock retries are spent.
void DeleteLocked(TRIZODATable& table) {
  TDataCursor& cursor = *table.Handle();
  const std::int32_t n = cursor.CurrentRecordNo();
  cursor.LockRecord(n);
  try {
    // Locking reads the record again when the table changed: one changed
    // since it was read (or no longer shown) is sought and checked again.
    if (cursor.CurrentRecordNo() != n ||
        std::memcmp(cursor.CurrentRecord(), table.CurrentImage(), cursor.RecordSize()) != 0) {
      RaiseEngineError(RIZODA_KEYORRECDELETED, {.table = cursor.TableName()});
    }
    table.Delete();
  } catch (...) {
    try {
      if (cursor.LockedRecord() == n) cursor.UnlockRecord(n);
    } catch (...) {  // the delete's error is the one to report
    }
    throw;
  }
}

// What a change beside other programs skipped, for the closing line.
std::string SkippedText(const TChangeCount& count) {
  if (count.Skipped == 0) return "";
  return " (" + std::to_string(count.Skipped) +
         (count.Skipped == 1 ? " record was" : " records were") +
         " deleted or changed out of the selection by another program meanwhile)";
}

int Delete(TToolContext& ctx, const std::vector<std::string>& rest) {
  const TRangeOptions options = ParseRangeOptions(rest, false);
  auto table = OpenRanged(ctx, options);
  const TChangeCount count =
      ChangeEachRecord(*table, "deleted", ctx.Err, [&] { DeleteLocked(*table); });
  ctx.Err << "rizoda delete: " << count.Changed << " records deleted" << SkippedText(count) << "\n";
  return kExitOk;
}

int Update(TToolContext& ctx, const std::vector<std::string>& rest) {
  const TRangeOptions options = ParseRangeOptions(rest, false, true);
  if (options.Assignments.empty()) throw EUsage("update needs NAME=VALUE arguments");
  auto table = OpenRanged(ctx, options);
  std::vector<std::pair<TField*, std::string>> assignments;
  for (const std::string& pair : options.Assignments) {
    const std::size_t eq = pair.find('=');
    TField* field = table->FindField(pair.substr(0, eq));
    if (!field)
      throw EUsage("no field '" + platform::Cp932ToUtf8(pair.substr(0, eq)) + "' in the table");
    assignments.emplace_back(field, pair.substr(eq + 1));
  }
  const TChangeCount count = ChangeEachRecord(*table, "updated", ctx.Err, [&] {
    table->Edit();
    TField* current = nullptr;
    try {
      for (auto& [field, text] : assignments) {
        current = field;
        AssignText(*field, text);
      }
      current = nullptr;
      table->Post();
    } catch (const std::exception& e) {
      table->Cancel();
      if (current == nullptr) throw;
      throw EDatabaseError("field " + current->FieldName() + ": " + e.what());
    }
  });
  ctx.Err << "rizoda update: " << count.Changed << " records updated" << SkippedText(count) << "\n";
  return kExitOk;
}

}  // namespace rizoda::tool
