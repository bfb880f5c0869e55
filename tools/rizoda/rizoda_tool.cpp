#include "tools/rizoda/rizoda_tool.h"

#include <map>
#include <memory>

#include "dataset/database_error.h"
#include "dataset/text_utils.h"
#include "engine/components/engine_error.h"
#include "engine/components/rizoda_table.h"
#include "platform/cp932.h"
#include "tools/rizoda/index_file_guard.h"
#include "tools/rizoda/json_writer.h"
#include "tools/rizoda/tool_common.h"

namespace rizoda::tool {

using namespace dataset;

// ---- Help ----------------------------------------------------------------------------------

namespace {

// How the commands that take --filter explain it.
const std::string kFilterHelp =
    "--filter: a filter expression over the fields, e.g. \"Book_ID >= 100 AND Name = 'Sm*'\";\n"
    "  a text ending in * compares its beginning. --nocase compares texts in \"=\" and \"<>\"\n"
    "  without case; --nopartial compares a * as itself.\n";

const std::map<std::string, std::string>& HelpTexts() {
  static const std::map<std::string, std::string> texts = {
      {"create",
       "usage: rizoda create DIR TABLE NAME:KIND[:SIZE][:required] ... "
       "[--index NAME=F1;F2[,primary][,unique][,descending][,nocase]]...\n"
       "Creates TABLE in DIR. KIND is one of string, fixedchar, smallint, integer, word,\n"
       "boolean, float, currency, bcd, date, time, datetime, bytes, varbytes, autoinc, blob,\n"
       "memo, graphic, fmtmemo, typedbinary, largeint. SIZE is the declared size of strings\n"
       "and bytes, the decimal places of bcd. An empty index NAME with primary is the\n"
       "primary index.\n"},
      {"info",
       "usage: rizoda info DIR TABLE\n"
       "Prints the table's header, fields, indexes and record count as JSON.\n"},
      {"insert",
       "usage: rizoda insert DIR TABLE NAME=VALUE ...\n"
       "Appends one record; each value is assigned as text (empty = null).\n"},
      {"import",
       "usage: rizoda import DIR TABLE FILE.csv [--exclusive]\n"
       "Appends one record per line of a CP932 CSV file whose first line names the fields\n"
       "(RFC 4180 quoting). A bad line stops the import with its line and field; the\n"
       "records before it stay.\n"},
      {"dump",
       std::string(
           "usage: rizoda dump DIR TABLE [--index NAME] [--range LOW..HIGH] [--filter EXPR "
           "[--nocase] [--nopartial]] [--format csv|jsonl]\n"
           "Writes every record in the order of the index (the primary index by default).\n"
           "csv: CP932, CRLF, a header of field names; jsonl: one JSON object per record.\n"
           "--range: key values of the index, \";\" between fields, an empty side open.\n") +
           kFilterHelp},
      {"count",
       std::string("usage: rizoda count DIR TABLE [--index NAME --range LOW..HIGH] [--filter EXPR "
                   "[--nocase] [--nopartial]]\n"
                   "Prints the number of records (in the range, passing the filter).\n") +
           kFilterHelp},
      {"delete",
       std::string(
           "usage: rizoda delete DIR TABLE [--index NAME --range LOW..HIGH] [--filter EXPR "
           "[--nocase] [--nopartial]]\n"
           "Deletes the records (in the range, passing the filter; all without either).\n") +
           kFilterHelp},
      {"update",
       std::string(
           "usage: rizoda update DIR TABLE [--index NAME --range LOW..HIGH] [--filter EXPR "
           "[--nocase] [--nopartial]] NAME=VALUE ...\n"
           "Assigns the values (as text; empty = null) to every record in the range that\n"
           "passes the filter (all records without either). A value that does not fit stops\n"
           "the update with the record and field; the records before it stay updated.\n") +
           kFilterHelp},
      {"empty", "usage: rizoda empty DIR TABLE\nRemoves every record; the table stays.\n"},
      {"drop", "usage: rizoda drop DIR TABLE\nDeletes the table's files.\n"},
      {"verify",
       "usage: rizoda verify DIR TABLE [--password TEXT]\n"
       "Checks the table whole: the headers of its files, every record slot, RowIds, the\n"
       "free-slot chain, every BLOB chain and serial, every index tree (order, counts,\n"
       "links, depths) and every index's keys against the keys of the records. Prints one\n"
       "line per problem, then a summary. Other programs may use the table meanwhile\n"
       "(their changes wait). Exit status 0 only when the table is sound.\n"},
      {"repair",
       "usage: rizoda repair DIR TABLE [--password TEXT] [--from-backup | --new-index]\n"
       "Rebuilds every index and the record count from the data file. The index file is\n"
       "first copied to TABLE.IBK, which is kept. A table whose data or BLOB file is\n"
       "damaged is reported and left unchanged. Needs the table to itself (no other\n"
       "program may have it open). Ends with a verify; exit status 0 when it passes.\n"
       "A missing index file is made anew: --from-backup takes the index definitions of\n"
       "TABLE.IBK; --new-index (needed when TABLE.IBK exists) makes it with Sys Deleted\n"
       "only, and the definitions of the other indexes are lost.\n"},
  };
  return texts;
}

std::string GeneralHelp() {
  std::string text =
      "usage: rizoda COMMAND DIR TABLE ...\n"
      "Creates, inspects, fills, exports and checks tables of the RIZODA engine.\n"
      "Commands:\n";
  for (const auto& [name, help] : HelpTexts())
    text += "  " + help.substr(7, help.find('\n') - 7) + "\n";
  text += "rizoda COMMAND --help tells more. Exit status: 0 done, 1 error, 2 usage.\n";
  return text;
}

// ---- create, info, empty, drop ------------------------------------------------------------------

struct TKindName {
  const char* Name;
  TFieldType Kind;
};
const TKindName kKinds[] = {
    {"string", ftString},     {"fixedchar", ftFixedChar},
    {"smallint", ftSmallint}, {"integer", ftInteger},
    {"word", ftWord},         {"boolean", ftBoolean},
    {"float", ftFloat},       {"currency", ftCurrency},
    {"bcd", ftBCD},           {"date", ftDate},
    {"time", ftTime},         {"datetime", ftDateTime},
    {"bytes", ftBytes},       {"varbytes", ftVarBytes},
    {"autoinc", ftAutoInc},   {"blob", ftBlob},
    {"memo", ftMemo},         {"graphic", ftGraphic},
    {"fmtmemo", ftFmtMemo},   {"typedbinary", ftTypedBinary},
    {"largeint", ftLargeint},
};

int Create(TToolContext& ctx, const std::vector<std::string>& rest) {
  auto table = ctx.MakeTable();
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const std::string& arg = rest[i];
    if (arg == "--index") {
      if (i + 1 >= rest.size()) throw EUsage("--index needs NAME=FIELDS[,options]");
      const std::string spec = platform::Utf8ToCp932(rest[++i]);
      const std::size_t eq = spec.find('=');
      if (eq == std::string::npos) throw EUsage("--index needs NAME=FIELDS[,options]: " + rest[i]);
      std::vector<std::string> parts = Split(spec.substr(eq + 1), ',');
      TIndexOptions options;
      for (std::size_t p = 1; p < parts.size(); ++p) {
        if (parts[p] == "primary")
          options.Include(ixPrimary);
        else if (parts[p] == "unique")
          options.Include(ixUnique);
        else if (parts[p] == "descending")
          options.Include(ixDescending);
        else if (parts[p] == "nocase")
          options.Include(ixCaseInsensitive);
        else
          throw EUsage("unknown index option '" + parts[p] + "'");
      }
      table->IndexDefs().Add(spec.substr(0, eq), parts.empty() ? "" : parts[0], options);
      continue;
    }
    const std::vector<std::string> parts = Split(platform::Utf8ToCp932(arg), ':');
    if (parts.size() < 2 || parts[0].empty())
      throw EUsage("a field is NAME:KIND[:SIZE][:required]: " + arg);
    const TKindName* kind = nullptr;
    for (const TKindName& k : kKinds)
      if (parts[1] == k.Name) kind = &k;
    if (!kind) throw EUsage("unknown field kind '" + parts[1] + "' for field " + parts[0]);
    int size = 0;
    bool required = false;
    for (std::size_t p = 2; p < parts.size(); ++p) {
      if (parts[p] == "required") {
        required = true;
      } else if (!ParseInt(parts[p], size) || size < 0) {
        throw EUsage("bad size '" + parts[p] + "' for field " + parts[0]);
      }
    }
    table->FieldDefs().Add(parts[0], kind->Kind, size, required);
  }
  if (table->FieldDefs().Count() == 0) throw EUsage("create needs at least one field");
  table->CreateTable();
  return kExitOk;
}

const char* KindName(TFieldType kind) {
  for (const TKindName& k : kKinds)
    if (k.Kind == kind) return k.Name;
  return FieldTypeName(kind);
}

int Info(TToolContext& ctx, const std::vector<std::string>& rest) {
  if (!rest.empty()) throw EUsage("info takes no further arguments");
  auto table = ctx.MakeTable();
  table->Open();
  TDataCursor& cursor = *table->Handle();
  const auto header = cursor.ReadTableHeader();
  TConstDataHeaderView view(header.data());
  std::string json = "{\"table\":" + JsonString(table->TableName());
  json += ",\"directory\":" + JsonString(ctx.Directory);
  json += ",\"header\":{\"version\":" + std::to_string(view.FormatVersion());
  json += ",\"recordSize\":" + std::to_string(view.RecordSize());
  json += ",\"fieldCount\":" + std::to_string(view.FieldCount());
  json += ",\"localeId\":" + std::to_string(view.LocaleID());
  json += ",\"blobBlockSize\":" + std::to_string(view.BlobBlockSize());
  json += ",\"encrypted\":" + std::string(view.Encrypted() ? "true" : "false");
  json += ",\"userVersion\":\"" + std::to_string(view.UserMajorVersion()) + "." +
          std::to_string(view.UserMinorVersion()) + "\"}";
  json += ",\"fields\":[";
  for (int i = 0; i < table->FieldDefs().Count(); ++i) {
    const TFieldDef& def = table->FieldDefs()[i];
    if (i) json += ',';
    json += "{\"name\":" + JsonString(def.Name) + ",\"kind\":\"" + KindName(def.DataType) +
            "\",\"size\":" + std::to_string(def.Size) +
            ",\"required\":" + (def.Required ? "true" : "false") + "}";
  }
  json += "],\"indexes\":[";
  table->IndexDefs().Updated = false;
  table->IndexDefs().Update();
  for (int i = 0; i < table->IndexDefs().Count(); ++i) {
    const TIndexDef& def = table->IndexDefs()[i];
    if (i) json += ',';
    json += "{\"name\":" + JsonString(def.Name) + ",\"fields\":" + JsonString(def.Fields);
    for (auto [name, option] : {std::pair{"primary", ixPrimary},
                                {"unique", ixUnique},
                                {"descending", ixDescending},
                                {"nocase", ixCaseInsensitive}})
      json += std::string(",\"") + name + "\":" + (def.Options.Contains(option) ? "true" : "false");
    json += '}';
  }
  json += "],\"recordCount\":" + std::to_string(table->RecordCount()) + "}\n";
  ctx.Out << json;
  return kExitOk;
}

int Empty(TToolContext& ctx, const std::vector<std::string>& rest) {
  if (!rest.empty()) throw EUsage("empty takes no further arguments");
  ctx.MakeTable()->EmptyTable();
  return kExitOk;
}

int Drop(TToolContext& ctx, const std::vector<std::string>& rest) {
  if (!rest.empty()) throw EUsage("drop takes no further arguments");
  ctx.MakeTable()->DeleteTable();
  return kExitOk;
}

using TCommand = int (*)(TToolContext&, const std::vector<std::string>&);

const std::map<std::string, TCommand>& Commands() {
  static const std::map<std::string, TCommand> commands = {
      {"create", Create}, {"info", Info},     {"insert", Insert}, {"import", Import},
      {"dump", Dump},     {"count", Count},   {"delete", Delete}, {"empty", Empty},
      {"drop", Drop},     {"update", Update}, {"verify", Verify}, {"repair", Repair},
  };
  return commands;
}

}  // namespace

// ---- The entry
// -------------------------------------------------------------------------------------

int RunRizoda(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    (args.empty() ? err : out) << GeneralHelp();
    return args.empty() ? kExitUsage : kExitOk;
  }
  const auto command = Commands().find(args[0]);
  if (command == Commands().end()) {
    err << "rizoda: unknown command '" << args[0] << "'\n" << GeneralHelp();
    return kExitUsage;
  }
  for (const std::string& arg : args)
    if (arg == "--help" || arg == "-h") {
      out << HelpTexts().at(args[0]);
      return kExitOk;
    }
  if (args.size() < 3) {
    err << "rizoda " << args[0] << ": DIR and TABLE are required\n" << HelpTexts().at(args[0]);
    return kExitUsage;
  }
  TToolContext ctx(out, err, platform::Utf8ToCp932(args[1]), platform::Utf8ToCp932(args[2]));
  const std::vector<std::string> rest(args.begin() + 3, args.end());
  try {
    // Opening a table without its index file would make a new one: create,
    // drop and repair say what they do to the files, verify reports the
    // missing file as a problem of its own; every other command refuses.
    if (args[0] != "create" && args[0] != "drop" && args[0] != "repair" && args[0] != "verify")
      RefuseMissingIndexFile(ctx);
    const int code = command->second(ctx, rest);
    ctx.Finish();
    return code;
  } catch (const EUsage& e) {
    err << "rizoda " << args[0] << ": " << e.what() << "\n" << HelpTexts().at(args[0]);
    return kExitUsage;
  } catch (const std::exception& e) {
    err << "rizoda " << args[0] << ": " << platform::Cp932ToUtf8(e.what()) << "\n";
    return kExitError;
  }
}

}  // namespace rizoda::tool
