// The tool's commands on records: insert, import, dump, count, delete,
// update. Dump, count, delete and update take the records of an index range
// and a filter expression. Values travel in the text forms of value_text.h.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>

#include "base/byte_order.h"
#include "base/database_error.h"
#include "base/engine_error.h"
#include "dataset/std_fields.h"
#include "dataset/stream.h"
#include "engine/cursor/data_cursor.h"
#include "platform/cp932.h"
#include "tools/rizoda/csv_reader.h"
#include "tools/rizoda/json_reader.h"
#include "tools/rizoda/json_writer.h"
#include "tools/rizoda/record_changer.h"
#include "tools/rizoda/rizoda_tool.h"
#include "tools/rizoda/tool_common.h"
#include "tools/rizoda/value_text.h"

namespace rizoda::tool {

using namespace dataset;

namespace {

struct TRangeOptions {
  std::string Index;
  bool HasRange = false;
  std::vector<std::string> Low, High;  // CP932 texts, one per key field
  std::string Format = "csv";
  bool HasFilter = false;
  std::string Filter;  // CP932
  bool NoCase = false;
  bool NoPartial = false;
  bool Truncate = false;
  std::vector<std::string> Assignments;  // update: NAME=VALUE, CP932
};

std::vector<std::string> RangeSide(const std::string& text) {
  if (text.empty()) return {};
  return Split(text, ';');
}

// The options of dump, count, delete and update; `rest` (the positional
// arguments after DIR TABLE) holds update's NAME=VALUE assignments.
TRangeOptions ParseRangeOptions(const TToolContext& ctx, const std::vector<std::string>& rest,
                                bool allow_assignments = false) {
  const TArguments& args = ctx.Args;
  TRangeOptions options;
  if (args.Has("filter")) {
    options.HasFilter = true;
    options.Filter = ArgToCp932(args.Value("filter"), "--filter");
    if (options.Filter.find_first_not_of(" \t") == std::string::npos)
      throw EUsage("--filter needs an expression");
  }
  options.NoCase = args.Has("nocase");
  options.NoPartial = args.Has("nopartial");
  options.Truncate = args.Has("truncate");
  options.Index = ArgToCp932(args.Value("index"), "--index");
  if (args.Has("range")) {
    const std::string range = ArgToCp932(args.Value("range"), "--range");
    const std::size_t dots = range.find("..");
    if (dots == std::string::npos)
      throw EUsage("--range is LOW..HIGH (a side may be empty), not '" + args.Value("range") + "'");
    options.HasRange = true;
    options.Low = RangeSide(range.substr(0, dots));
    options.High = RangeSide(range.substr(dots + 2));
  }
  options.Format = args.Value("format", "csv");
  if (options.Format != "csv" && options.Format != "jsonl")
    throw EUsage("--format is csv or jsonl, not " + options.Format);
  for (const std::string& arg : rest) {
    if (!allow_assignments || arg.find('=') == std::string::npos || arg[0] == '=')
      throw EUsage("unexpected argument '" + arg + "'");
    options.Assignments.push_back(ArgToCp932(arg, "value " + arg));
  }
  if ((options.NoCase || options.NoPartial) && !options.HasFilter)
    throw EUsage("--nocase and --nopartial need --filter");
  return options;
}

// The values of one side of --range as the key fields take them.
std::vector<TVariant> KeyValues(TRIZODATable& table, const std::vector<std::string>& texts) {
  std::vector<TVariant> values;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const TField& field = table.IndexField(static_cast<int>(i));
    try {
      values.push_back(KeyValue(field, texts[i]));
    } catch (const EValueText& e) {
      throw EUsage("--range: field " + platform::Cp932ToUtf8(field.FieldName()) + ": " + e.what());
    }
  }
  return values;
}

// Restricts the table to the keys from `low` to `high`. The engine reads a
// missing side as the key of a record whose key fields are all null, which
// is the lowest key of an ascending index and the highest of a descending
// one; an open side here is the first or last key of the index instead.
void ApplyRange(TRIZODATable& table, const std::vector<TVariant>& low,
                const std::vector<TVariant>& high) {
  if (low.empty() && high.empty()) return;
  if (!low.empty() && !high.empty()) {
    table.SetRange(low, high);
    return;
  }
  const std::vector<TVariant>& given = low.empty() ? high : low;
  table.SetRange(given, given);
  TDataCursor& cursor = *table.Handle();
  const TKeyContext& keys = cursor.ActiveKey();
  std::vector<std::uint8_t> start(cursor.RangeStartKey(), cursor.RangeStartKey() + kMaxKeySize);
  std::vector<std::uint8_t> end(cursor.RangeEndKey(), cursor.RangeEndKey() + kMaxKeySize);
  // Index order is byte order, reversed for a descending index.
  std::vector<std::uint8_t>& open = low.empty() ? start : end;
  if (low.empty() != keys.Descending()) {
    keys.LowestKey(open.data());
  } else {
    keys.HighestKey(open.data());
  }
  cursor.SetRange(true, start.data(), 0, end.data(), 0);
  table.First();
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
      throw EUsage("--range has more values than the index has fields (" +
                   std::to_string(table->KeyFieldCount()) + ")");
    ApplyRange(*table, KeyValues(*table, options.Low), KeyValues(*table, options.High));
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

// Assigns the text of a NAME=VALUE argument (update, whose values were
// checked before the first record changed; an empty value is null).
void AssignText(TField& field, const std::string& text) {
  tool::AssignText(field, text, true);
}

// A failure while assigning `field`, worded in UTF-8.
std::string FieldFailure(const TField& field, const std::exception& e) {
  return "field " + platform::Cp932ToUtf8(field.FieldName()) + ": " + FailureText(e);
}

// Update's NAME=VALUE arguments, each field once, checked against their
// fields before any record changes. An auto-increment value is the record's
// RowId, which the engine keeps as it is: changing it is refused rather than
// reported done.
std::vector<std::pair<TField*, std::string>> ResolveAssignments(TToolContext& ctx,
                                                                TRIZODATable& table,
                                                                const TRangeOptions& options) {
  std::vector<std::pair<TField*, std::string>> assignments;
  for (const std::string& pair : options.Assignments) {
    const std::size_t eq = pair.find('=');
    const std::string name = platform::Cp932ToUtf8(pair.substr(0, eq));
    TField* field = table.FindField(pair.substr(0, eq));
    if (!field) throw EUsage("no field '" + name + "' in the table");
    if (field->DataType() == ftAutoInc)
      throw EUsage("field " + name + " is an auto-increment field; its values cannot change");
    for (const auto& given : assignments)
      if (given.first == field) throw EUsage("field " + name + " is given twice");
    std::string text = pair.substr(eq + 1);
    try {
      if (CheckText(*field, text, options.Truncate)) {
        ctx.Err << "rizoda update: field " << name << ": the value is cut to " << field->Size()
                << (field->DataType() == ftBCD ? " places\n" : " bytes\n");
      }
    } catch (const EValueText& e) {
      throw EToolError("field " + name + ": " + e.what() + " (no record was changed)");
    }
    assignments.emplace_back(field, std::move(text));
  }
  return assignments;
}

// ---- Reading an import file ---------------------------------------------------------------------

// Whether `text` is UTF-8 holding at least one character beyond ASCII.
bool LooksLikeUtf8(std::string_view text) {
  bool wide = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    wide |= n > 1;
    i += n;
  }
  return wide;
}

int LineAt(std::string_view text, std::size_t offset) {
  int line = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) line += text[i] == '\n';
  return line;
}

// The whole of FILE ("-": the standard input) as it is.
std::string ReadImportFile(TToolContext& ctx, const std::string& file) {
  if (file == "-") {
    std::string data((std::istreambuf_iterator<char>(ctx.In)), std::istreambuf_iterator<char>());
    if (ctx.In.bad()) throw EToolError("cannot read the standard input");
    return data;
  }
  std::error_code error;
  const auto status = std::filesystem::status(file, error);
  if (status.type() == std::filesystem::file_type::not_found)
    throw EToolError(file + ": no such file");
  if (status.type() == std::filesystem::file_type::directory)
    throw EToolError(file + ": is a directory, not a file");
  std::ifstream in(file, std::ios::binary);
  if (!in) throw EToolError(file + ": cannot be opened: " + std::strerror(errno));
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw EToolError(file + ": cannot be read: " + std::strerror(errno));
  return data;
}

// The CSV text in CP932 from the file's bytes in `encoding`.
std::string CsvToCp932(const std::string& file, std::string data, const std::string& encoding,
                       bool encoding_given) {
  static const std::string kBom = "\xEF\xBB\xBF";
  if (encoding == "utf-8") {
    if (data.rfind(kBom, 0) == 0) data.erase(0, kBom.size());
    std::string out;
    std::size_t bad_at;
    if (platform::TryUtf8ToCp932(data, out, bad_at)) return out;
    throw EToolError(file + ": line " + std::to_string(LineAt(data, bad_at)) + ": '" +
                     Utf8CharAt(data, bad_at) +
                     "' has no CP932 form (tables hold CP932 text); nothing was imported");
  }
  if (data.rfind(kBom, 0) == 0)
    throw EToolError(file + " begins with a UTF-8 byte-order mark: give --encoding utf-8");
  const std::size_t bad_at = platform::FindInvalidCp932(data);
  if (bad_at != std::string::npos)
    throw EToolError(file + ": line " + std::to_string(LineAt(data, bad_at)) + ": byte " +
                     std::to_string(bad_at + 1) +
                     " is not CP932 text (for a UTF-8 file give --encoding utf-8); nothing "
                     "was imported");
  if (!encoding_given && LooksLikeUtf8(data))
    throw EToolError(file +
                     " reads as UTF-8: give --encoding utf-8 (or --encoding cp932 to read it "
                     "as CP932 all the same); nothing was imported");
  return data;
}

// One record of the file: per column of the table's fields (in `fields`
// order) its text or null, the line it began on.
struct TImportRecord {
  std::vector<std::optional<std::string>> Values;
  int Line = 0;
};

// The records of an import file, CSV or JSON lines.
class TImportSource {
 public:
  virtual ~TImportSource() = default;
  // The fields the file gives values for, in its order (CSV: the header).
  virtual std::vector<std::string> Names() = 0;  // CP932
  virtual bool Next(TImportRecord& record) = 0;
};

class TCsvSource : public TImportSource {
 public:
  TCsvSource(std::string file, std::string text)
      : FFile(std::move(file)), FText(std::move(text)), FReader(FText) {}
  std::vector<std::string> Names() override {
    std::vector<std::string> names;
    if (!Read(names, nullptr)) throw EToolError(FFile + ": the file is empty (no header line)");
    FWidth = names.size();
    return names;
  }
  bool Next(TImportRecord& record) override {
    std::vector<std::string> values;
    std::vector<bool> quoted;
    for (;;) {
      if (!Read(values, &quoted)) return false;
      // A blank line between records is no record.
      if (values.size() == 1 && values[0].empty() && !quoted[0] && FWidth > 1) continue;
      break;
    }
    record.Line = FReader.RecordLine();
    if (values.size() != FWidth)
      throw EToolError(FFile + ": line " + std::to_string(record.Line) + ": " +
                       std::to_string(values.size()) + " values for " + std::to_string(FWidth) +
                       " fields");
    record.Values.clear();
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (values[i].empty() && !quoted[i]) {
        record.Values.emplace_back();
      } else {
        record.Values.emplace_back(std::move(values[i]));
      }
    }
    return true;
  }

 private:
  bool Read(std::vector<std::string>& values, std::vector<bool>* quoted) {
    try {
      return FReader.Next(values, quoted);
    } catch (const ECsvError& e) {
      throw EToolError(FFile + ": " + e.what());
    }
  }
  std::string FFile;
  std::string FText;
  TCsvReader FReader;
  std::size_t FWidth = 0;
};

class TJsonSource : public TImportSource {
 public:
  TJsonSource(std::string file, std::string text) : FFile(std::move(file)), FText(std::move(text)) {
    if (FText.rfind("\xEF\xBB\xBF", 0) == 0) FPos = 3;
  }
  // JSON lines name the fields in every object; the first object's names
  // stand for the file, and the others may name any field of the table.
  std::vector<std::string> Names() override { return {}; }
  bool Next(TImportRecord& record) override {
    std::string_view line;
    do {
      if (FPos >= FText.size()) return false;
      std::size_t end = FText.find('\n', FPos);
      if (end == std::string::npos) end = FText.size();
      line = std::string_view(FText).substr(FPos, end - FPos);
      FPos = end + 1;
      ++FLine;
    } while (line.find_first_not_of(" \t\r") == std::string_view::npos);
    record.Line = FLine;
    try {
      Members = ReadJsonObject(line);
    } catch (const EJsonError& e) {
      throw EToolError(FFile + ": line " + std::to_string(FLine) + ": " + e.what());
    }
    return true;
  }
  TJsonMembers Members;  // of the last object read, UTF-8

 private:
  std::string FFile;
  std::string FText;
  std::size_t FPos = 0;
  int FLine = 0;
};

}  // namespace

// ---- Commands
// --------------------------------------------------------------------------------------

int Insert(TToolContext& ctx, const std::vector<std::string>& rest) {
  if (rest.empty()) throw EUsage("insert needs NAME=VALUE arguments");
  const bool truncate = ctx.Args.Has("truncate");
  auto table = ctx.MakeTable();
  table->Open();
  std::vector<std::pair<TField*, std::string>> values;
  for (const std::string& arg : rest) {
    const std::size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0)
      throw EUsage("a value is NAME=VALUE, not '" + arg + "'");
    TField* field = table->FindField(ArgToCp932(arg.substr(0, eq), "field name"));
    if (!field) throw EUsage("no field '" + arg.substr(0, eq) + "' in the table");
    for (const auto& given : values)
      if (given.first == field) throw EUsage("field " + arg.substr(0, eq) + " is given twice");
    values.emplace_back(field, ArgToCp932(arg.substr(eq + 1), "the value of " + arg.substr(0, eq)));
  }
  table->Append();
  try {
    for (auto& [field, text] : values) {
      try {
        if (AssignText(*field, text, truncate))
          ctx.Err << "rizoda insert: field " << platform::Cp932ToUtf8(field->FieldName())
                  << ": the value was cut to " << field->Size() << " bytes\n";
      } catch (const std::exception& e) {
        throw EToolError(FieldFailure(*field, e));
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
  const TArguments& args = ctx.Args;
  if (rest.empty()) throw EUsage("import needs FILE (a CSV or JSON lines file, - for input)");
  if (rest.size() > 1) throw EUsage("unexpected argument '" + rest[1] + "'");
  const std::string& file = rest[0];
  const bool keep_autoinc = args.Has("keep-autoinc");
  const bool truncate = args.Has("truncate");
  const std::string encoding = args.Value("encoding", "cp932");
  if (encoding != "cp932" && encoding != "utf-8")
    throw EUsage("--encoding is cp932 or utf-8, not " + encoding);
  const auto ends_with = [&](const std::string& suffix) {
    return file.size() >= suffix.size() &&
           file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  const std::string format =
      args.Value("format", ends_with(".jsonl") || ends_with(".json") ? "jsonl" : "csv");
  if (format != "csv" && format != "jsonl") throw EUsage("--format is csv or jsonl, not " + format);
  if (format == "jsonl" && args.Has("encoding"))
    throw EUsage("--encoding is for CSV files; JSON lines are UTF-8");

  std::string data = ReadImportFile(ctx, file);
  std::unique_ptr<TImportSource> source;
  TJsonSource* json = nullptr;
  if (format == "csv") {
    source = std::make_unique<TCsvSource>(
        file, CsvToCp932(file, std::move(data), encoding, args.Has("encoding")));
  } else {
    auto reader = std::make_unique<TJsonSource>(file, std::move(data));
    json = reader.get();
    source = std::move(reader);
  }

  auto table = ctx.MakeTable();
  table->SetExclusive(args.Has("exclusive"));
  TField* autoinc = nullptr;
  {
    // The table's fields are known once it is open; KeepRowIds must be set
    // before, so look first.
    auto probe = ctx.MakeTable();
    probe->Open();
    for (TField* field : probe->Fields())
      if (field->DataType() == ftAutoInc) autoinc = field;
    if (keep_autoinc && !autoinc)
      throw EUsage("--keep-autoinc: the table has no auto-increment field");
  }
  table->SetKeepRowIds(keep_autoinc);
  table->Open();
  autoinc = nullptr;
  for (TField* field : table->Fields())
    if (field->DataType() == ftAutoInc) autoinc = field;

  const auto field_named = [&](const std::string& name, int line) {
    TField* field = table->FindField(name);
    if (!field)
      throw EToolError(file + ": line " + std::to_string(line) + ": no field '" +
                       platform::Cp932ToUtf8(name) + "' in table " +
                       platform::Cp932ToUtf8(ctx.Table));
    return field;
  };
  std::vector<TField*> columns;
  for (const std::string& name : source->Names()) {
    TField* field = field_named(name, 1);
    for (TField* seen : columns)
      if (seen == field)
        throw EToolError(file + ": line 1: field '" + platform::Cp932ToUtf8(name) +
                         "' is named twice");
    columns.push_back(field);
  }
  if (format == "csv" && keep_autoinc &&
      std::find(columns.begin(), columns.end(), autoinc) == columns.end())
    throw EToolError(file + ": no column for the auto-increment field " +
                     platform::Cp932ToUtf8(autoinc->FieldName()) + ", which --keep-autoinc needs");

  // Exclusive: the records go in first and every index is built from them
  // at the end (a bulk load); a bad line still keeps the records before it.
  const bool bulk = args.Has("exclusive");
  if (bulk) table->BeginBulkLoad();
  long imported = 0, cut = 0;
  TImportRecord record;
  const auto stop = [&](const std::string& where, const std::string& what) {
    throw EToolError(file + ": line " + std::to_string(record.Line) + where + ": " + what +
                     " (no record written for it; " + std::to_string(imported) +
                     " records before it are imported)");
  };
  const auto end_load = [&] {
    if (!bulk) return;
    // The file's text is done with: the indexes' keys, sorted next, take
    // its room instead of adding to it.
    json = nullptr;
    source.reset();
    if (imported >= 100000)
      ctx.Err << "rizoda import: building the indexes of " << imported << " records\n";
    int shown = -1;
    table->EndBulkLoad([&](int percent) {
      if (imported < 100000 || percent / 25 == shown) return;
      shown = percent / 25;
      ctx.Err << "rizoda import: indexes " << percent << "%\n";
    });
  };
  const auto read_all = [&] {
    while (source->Next(record)) {
      if (json) {
        // The columns of this object: the dump's own _slot and _rowid are
        // where the records were, not values.
        columns.clear();
        record.Values.clear();
        for (auto& [name, value] : json->Members) {
          if (name == "_slot" || name == "_rowid") continue;
          std::string cp932_name, cp932_value;
          std::size_t bad_at;
          if (!platform::TryUtf8ToCp932(name, cp932_name, bad_at))
            stop("", "no field '" + name + "' in the table");
          TField* field = field_named(cp932_name, record.Line);
          if (value && !platform::TryUtf8ToCp932(*value, cp932_value, bad_at))
            stop(", field " + name, "'" + Utf8CharAt(*value, bad_at) + "' has no CP932 form");
          columns.push_back(field);
          record.Values.emplace_back(value ? std::optional<std::string>(cp932_value)
                                           : std::nullopt);
        }
      }
      table->Append();
      std::size_t i = 0;
      try {
        bool has_autoinc = false;
        for (; i < columns.size(); ++i) {
          if (columns[i] == autoinc) {
            if (!keep_autoinc) continue;
            if (!record.Values[i])
              stop(", field " + platform::Cp932ToUtf8(autoinc->FieldName()),
                   "--keep-autoinc needs a value");
            has_autoinc = true;
          }
          if (AssignText(*columns[i], record.Values[i], truncate)) {
            if (++cut <= 20)
              ctx.Err << "rizoda import: " << file << ": line " << record.Line << ", field "
                      << platform::Cp932ToUtf8(columns[i]->FieldName()) << ": cut to "
                      << columns[i]->Size()
                      << (columns[i]->DataType() == ftBCD ? " places\n" : " bytes\n");
          }
        }
        if (keep_autoinc && !has_autoinc)
          stop("", "no value for the auto-increment field " +
                       platform::Cp932ToUtf8(autoinc->FieldName()) +
                       ", which --keep-autoinc needs");
        i = columns.size();
        table->Post();
      } catch (const EToolError&) {
        table->Cancel();
        throw;
      } catch (const std::exception& e) {
        table->Cancel();
        if (i < columns.size())
          stop(", field " + platform::Cp932ToUtf8(columns[i]->FieldName()), FailureText(e));
        stop("", FailureText(e));
      }
      if (++imported % 100000 == 0) ctx.Err << "rizoda import: " << imported << " records\n";
    }
  };
  try {
    read_all();
  } catch (const EToolError&) {
    // The records before the bad line stay, indexed.
    end_load();
    throw;
  }
  end_load();
  ctx.Err << "rizoda import: " << imported << " records imported";
  if (cut) ctx.Err << "; " << cut << " values cut by --truncate";
  ctx.Err << "\n";
  return kExitOk;
}

int Dump(TToolContext& ctx, const std::vector<std::string>& rest) {
  const TRangeOptions options = ParseRangeOptions(ctx, rest);
  auto table = OpenRanged(ctx, options);
  std::vector<TField*> fields(table->Fields().begin(), table->Fields().end());
  const bool csv = options.Format == "csv";
  std::string line;
  const auto append_csv = [&line](const std::string& text) {
    line += '"';
    for (char c : text) {
      if (c == '"') line += '"';
      line += c;
    }
    line += '"';
  };
  if (csv) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i) line += ',';
      append_csv(fields[i]->FieldName());
    }
    line += "\r\n";
    ctx.Out << line;
  }
  table->SetBlockReadSize(1000);
  table->First();
  long written = 0;
  while (!table->Eof()) {
    line.clear();
    if (csv) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) line += ',';
        const std::optional<std::string> text = FormatValue(*fields[i]);
        if (!text) continue;  // null: nothing between the commas
        if (WrittenBare(fields[i]->DataType())) {
          line += *text;
        } else {
          append_csv(*text);
        }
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
        line += FormatJsonValue(*field);
      }
      line += "}\n";
    }
    ctx.Out << line;
    // A full disk or a closed pipe stops the dump at once.
    if (++written % 1000 == 0) ctx.CheckOut();
    table->Next();
  }
  table->SetBlockReadSize(0);
  ctx.CheckOut(true);
  return kExitOk;
}

int Count(TToolContext& ctx, const std::vector<std::string>& rest) {
  const TRangeOptions options = ParseRangeOptions(ctx, rest);
  auto table = OpenRanged(ctx, options);
  ctx.Out << table->RecordCount() << "\n";
  ctx.CheckOut(true);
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
  const TRangeOptions options = ParseRangeOptions(ctx, rest);
  auto table = OpenRanged(ctx, options);
  const TChangeCount count =
      ChangeEachRecord(*table, "deleted", ctx.Err, [&] { DeleteLocked(*table); });
  ctx.Err << "rizoda delete: " << count.Changed << " records deleted" << SkippedText(count) << "\n";
  return kExitOk;
}

int Update(TToolContext& ctx, const std::vector<std::string>& rest) {
  const TRangeOptions options = ParseRangeOptions(ctx, rest, true);
  if (options.Assignments.empty()) throw EUsage("update needs NAME=VALUE arguments");
  auto table = OpenRanged(ctx, options);
  const std::vector<std::pair<TField*, std::string>> assignments =
      ResolveAssignments(ctx, *table, options);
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
      // A failed post goes on as it is, so that a record another program
      // changed meanwhile is read and tried again.
      if (current == nullptr) throw;
      throw EToolError(FieldFailure(*current, e));
    }
  });
  ctx.Err << "rizoda update: " << count.Changed << " records updated" << SkippedText(count) << "\n";
  return kExitOk;
}

}  // namespace rizoda::tool
