/*
 * Runs the rizoda command-line tool over tables of the RIZODA engine. RunRizoda looks up the first
 * argument in a static map that pairs each command name with its handler and the options it
 * accepts, parses the remaining arguments against those options, and checks DIR and TABLE before
 * calling the handler with a TToolContext. Help comes from one table of texts; the first line of
 * each text is also the usage line shown in the general help. The create, info, empty and drop
 * handlers are written here; the other commands are reached through the same map. Exceptions
 * become exit codes: a usage error prints the command's help and gives kExitUsage, while tool,
 * engine and other errors print one line and give kExitError, with engine errors extended by a
 * hint about the table's files.
 */
#include "tools/rizoda/rizoda_tool.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>

#include "base/database_error.h"
#include "dataset/text_utils.h"
#include "base/engine_error.h"
#include "engine/components/rizoda_table.h"
#include "engine/storage/file_list.h"
#include "engine/storage/table_files.h"
#include "platform/cp932.h"
#include "tools/rizoda/arguments.h"
#include "tools/rizoda/index_file_guard.h"
#include "tools/rizoda/json_writer.h"
#include "tools/rizoda/tool_common.h"

namespace rizoda::tool {

using namespace dataset;

// ---- Help ----------------------------------------------------------------------------------

namespace {

// How the commands that select records explain it.
const std::string kSelectHelp =
    "  --index NAME        walk the records in the order of index NAME (default: the primary\n"
    "                      index; \"\" is the primary index)\n"
    "  --range LOW..HIGH   only keys from LOW to HIGH of that index, both included; \";\"\n"
    "                      between the values of a many-field key (\"7;Smith..7;Sz\"); an\n"
    "                      empty side is open (\"100..\", \"..100\"); values as in VALUES below\n"
    "  --filter EXPR       only records for which the filter expression is true, e.g.\n"
    "                      \"Book_ID >= 100 AND Name = 'Sm*'\" (a text ending in * compares its\n"
    "                      beginning; dates in filters are written '2024-01-31')\n"
    "  --nocase            compare texts in \"=\" and \"<>\" of the filter without case\n"
    "  --nopartial         a * in a filter text is itself\n";

// The text forms of values, shared by every command that reads or writes them.
const std::string kValuesHelp =
    "VALUES are texts: integers in decimal; float and currency as 1234.5, -1.5e-7, inf or\n"
    "nan (dump writes the shortest text that reads back as the same number); bcd as an\n"
    "exact decimal; boolean True or False; date 2024-01-31 (or 2024/01/31); time\n"
    "10:20:30 or 10:20:30.123; datetime 2024-01-31T10:20:30.123 (or with a blank for the\n"
    "T, or a date alone); bytes, varbytes, blob, graphic and typedbinary in hexadecimal,\n"
    "two digits per byte (00ff10); string, memo and fmtmemo as they are. An empty value\n"
    "is null (null is written as nothing: an unquoted empty CSV field, null in JSON),\n"
    "except for varbytes, where NAME= (or \"\" in a CSV file) is the empty value. A text\n"
    "longer than its field, or a character CP932 cannot hold, stops the command unless\n"
    "--truncate is given where it is offered.\n";

// Appended to every help text printed, the general one and each command's.
const std::string kExitHelp = "Exit status: 0 done, 1 a data or engine error, 2 a usage error.\n";

// One command's help; Text must begin with "usage: " (7 characters), because GeneralHelp cuts its
// first line from offset 7.
struct THelp {
  const char* Name;
  std::string Text;
};

// A function-local static built on the first call, so kSelectHelp and kValuesHelp, defined earlier
// in this file, are already initialized when they are concatenated in. The order of the entries is
// the order of the command list in GeneralHelp. Every key of Commands() needs an entry here, or
// HelpText throws.
const std::vector<THelp>& HelpTexts() {
  static const std::vector<THelp> texts = {
      {"create",
       "usage: rizoda create DIR TABLE NAME:KIND[:SIZE][:required] ... [--index SPEC]...\n"
       "Creates TABLE in DIR (which must exist).\n"
       "KIND is one of string, fixedchar, smallint, integer, word, boolean, float, currency,\n"
       "bcd, date, time, datetime, bytes, varbytes, autoinc, blob, memo, graphic, fmtmemo,\n"
       "typedbinary, largeint. SIZE is the number of bytes of string, fixedchar and bytes,\n"
       "the decimal places of bcd (0 to 32) and for varbytes the bytes including its 2-byte\n"
       "length (so at least 3). A field name has at most 30 bytes (CP932) and no \"=\".\n"
       "Options:\n"
       "  --index NAME=F1;F2[,primary][,unique][,descending][,nocase]\n"
       "                      an index on the fields F1, F2; the primary index has no name\n"
       "                      (\"=F1,primary\"), every other index one. Repeatable.\n"
       "Example:\n"
       "  rizoda create /srv/lib Books SNo:autoinc Book_ID:integer:required Title:string:60 \\\n"
       "    --index =SNo,primary --index ByBook=Book_ID,unique\n"},
      {"info",
       "usage: rizoda info DIR TABLE\n"
       "Prints the table's header, fields, indexes and record count as one JSON object.\n"
       "Example:\n"
       "  rizoda info /srv/lib Books\n"},
      {"insert",
       "usage: rizoda insert DIR TABLE NAME=VALUE ... [--truncate]\n"
       "Appends one record with the values given (the other fields null or their defaults).\n"
       "Options:\n"
       "  --truncate   cut a text longer than its field (and say so) instead of refusing\n"
       "Example:\n"
       "  rizoda insert /srv/lib Books Book_ID=10234 Title=Sample Bought=2024-01-31\n" +
           kValuesHelp},
      {"import",
       "usage: rizoda import DIR TABLE FILE [--format csv|jsonl] [--encoding cp932|utf-8]\n"
       "                     [--keep-autoinc] [--truncate] [--exclusive]\n"
       "Appends one record per line of FILE (\"-\" is the standard input): a CSV file whose\n"
       "first line names the fields (RFC 4180 quoting), or JSON lines as dump writes them.\n"
       "Every name must be a field of the table, each once. A bad line stops the import\n"
       "with the file, line and field; the records before it stay.\n"
       "Options:\n"
       "  --format F        csv or jsonl (default: jsonl for a FILE ending in .jsonl or\n"
       "                    .json, else csv)\n"
       "  --encoding E      the CSV file's encoding: cp932 (default; checked) or utf-8\n"
       "                    (with or without a byte-order mark; characters CP932 cannot\n"
       "                    hold are refused). JSON lines are always UTF-8.\n"
       "  --keep-autoinc    store the file's auto-increment values (a restore: each must be\n"
       "                    present and unique); without it the table issues new ones\n"
       "  --truncate        cut a text longer than its field (and count it) instead of\n"
       "                    refusing\n"
       "  --exclusive       open the table for this program alone and load it in bulk:\n"
       "                    the records first, then every index built at once from\n"
       "                    them (far faster for big files; the keys of one index are\n"
       "                    held in memory meanwhile, about KeySize + 8 bytes each)\n"
       "Example (a backup and its restore into an empty copy of the table):\n"
       "  rizoda dump /srv/lib Books > books.csv\n"
       "  rizoda import /srv/lib2 Books books.csv --keep-autoinc\n" +
           kValuesHelp},
      {"dump",
       "usage: rizoda dump DIR TABLE [--format csv|jsonl] [--index NAME] [--range LOW..HIGH]\n"
       "                   [--filter EXPR [--nocase] [--nopartial]]\n"
       "Writes the records in the order of the index to the standard output, every value\n"
       "in a form import reads back unchanged.\n"
       "csv: CP932, CRLF, a header of field names, numbers bare, other values in quotes, a\n"
       "null value as nothing. jsonl: UTF-8, one JSON object per record, with the record's\n"
       "slot (_slot) and row id (_rowid) first.\n"
       "Options:\n"
       "  --format F          csv (default) or jsonl\n" +
           kSelectHelp +
           "Example:\n"
           "  rizoda dump /srv/lib Books --index ByBook --range 10000..19999 > part.csv\n" +
           kValuesHelp},
      {"count",
       "usage: rizoda count DIR TABLE [--index NAME] [--range LOW..HIGH] [--filter EXPR\n"
       "                    [--nocase] [--nopartial]]\n"
       "Prints the number of records (in the range, passing the filter).\n"
       "Options:\n" +
           kSelectHelp +
           "Example:\n"
           "  rizoda count /srv/lib Books --filter \"Bought >= '2024-01-01'\"\n"},
      {"delete",
       "usage: rizoda delete DIR TABLE [--index NAME] [--range LOW..HIGH] [--filter EXPR\n"
       "                     [--nocase] [--nopartial]]\n"
       "Deletes the records in the range that pass the filter (every record without either).\n"
       "Options:\n" +
           kSelectHelp +
           "Example:\n"
           "  rizoda delete /srv/lib Books --index ByBook --range ..9999\n"},
      {"update",
       "usage: rizoda update DIR TABLE NAME=VALUE ... [--index NAME] [--range LOW..HIGH]\n"
       "                     [--filter EXPR [--nocase] [--nopartial]] [--truncate]\n"
       "Assigns the values to every record in the range that passes the filter (every\n"
       "record without either). A value that does not fit its field is refused before any\n"
       "record changes; a record that cannot take it stops the update with the record and\n"
       "field, and the records before it stay updated. An auto-increment field cannot be\n"
       "changed.\n"
       "Options:\n" +
           kSelectHelp +
           "  --truncate          cut a text longer than its field instead of refusing\n"
           "Example:\n"
           "  rizoda update /srv/lib Books Shelf=B-12 --filter \"Shelf = 'B-11'\"\n" +
           kValuesHelp},
      {"empty",
       "usage: rizoda empty DIR TABLE\n"
       "Removes every record; the table and its indexes stay.\n"
       "Example:\n"
       "  rizoda empty /srv/lib ChkTBL\n"},
      {"drop",
       "usage: rizoda drop DIR TABLE\n"
       "Deletes the table's files (.DAT, .IDX, .BLB and the index backup .IBK).\n"
       "Example:\n"
       "  rizoda drop /srv/lib OldBooks\n"},
      {"verify",
       "usage: rizoda verify DIR TABLE [--password TEXT]\n"
       "Checks the table whole: the headers of its files, every record slot, RowIds, the\n"
       "free-slot chain, every BLOB chain and serial, every index tree (order, counts,\n"
       "links, depths) and every index's keys against the keys of the records. Prints one\n"
       "line per problem, then a summary. Other programs may use the table meanwhile\n"
       "(their changes wait). Exit status 0 only when the table is sound.\n"
       "Options:\n"
       "  --password TEXT   the password of an encrypted table\n"
       "Example:\n"
       "  rizoda verify /srv/lib Books\n"},
      {"repair",
       "usage: rizoda repair DIR TABLE [--password TEXT] [--from-backup | --new-index]\n"
       "Rebuilds every index and the record count from the data file. The index file is\n"
       "first copied to TABLE.IBK, which is kept. A table whose data or BLOB file is\n"
       "damaged is reported and left unchanged. Needs the table to itself (no other\n"
       "program may have it open). Ends with a verify; exit status 0 when it passes.\n"
       "A missing index file is made anew: --from-backup takes the index definitions of\n"
       "TABLE.IBK; --new-index (needed when TABLE.IBK exists) makes it with Sys Deleted\n"
       "only, and the definitions of the other indexes are lost.\n"
       "Options:\n"
       "  --password TEXT   the password of an encrypted table\n"
       "  --from-backup     a missing index file takes its definitions from TABLE.IBK\n"
       "  --new-index       a missing index file is made with Sys Deleted only\n"
       "Example:\n"
       "  rizoda repair /srv/lib Books\n"
       "  rizoda repair /srv/lib Books --from-backup\n"},
  };
  return texts;
}

// Linear search by name; the logic_error is reached only for a name that has no entry, and
// RunRizoda passes only names found in Commands().
const std::string& HelpText(const std::string& command) {
  for (const THelp& help : HelpTexts())
    if (command == help.Name) return help.Text;
  throw std::logic_error("no help for " + command);
}

// Lists each command by the first line of its help text, in the order of HelpTexts.
std::string GeneralHelp() {
  std::string text =
      "usage: rizoda COMMAND DIR TABLE [ARGUMENTS] [OPTIONS]\n"
      "Creates, inspects, fills, exports, imports and checks tables of the RIZODA engine.\n"
      "Options may stand anywhere; \"--\" ends them. Commands:\n";
  for (const THelp& help : HelpTexts()) {
    const std::string& first = help.Text;
    // Example: "usage: rizoda info DIR TABLE\n..." gives substr(7, 28 - 7), that is "rizoda info
    // DIR TABLE". For a usage spread over two lines, such as import's, only the first line is
    // kept.
    text += "  " + first.substr(7, first.find('\n') - 7) + "\n";
  }
  text += "rizoda COMMAND --help tells more. " + kExitHelp;
  return text;
}

// ---- create, info, empty, drop ------------------------------------------------------------------

struct TKindName {
  const char* Name;
  TFieldType Kind;
};
// Serves both directions: AddField finds a kind by its word, and KindName finds the word for a
// type read back from a table. The words are distinct, so a lookup by word has at most one match.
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

// One --index NAME=F1;F2[,options] of create.
void AddIndex(TRIZODATable& table, const std::string& text) {
  // Parsing works on the result of ArgToCp932. Parts quoted in messages go back through
  // Cp932ToUtf8, while the whole argument is quoted as the user gave it.
  const std::string spec = ArgToCp932(text, "--index");
  // Only the first "=" separates. For example, "ByBook=Book_ID;Title,unique" gives name "ByBook",
  // field list "Book_ID;Title" and the one option "unique".
  const std::size_t eq = spec.find('=');
  if (eq == std::string::npos) throw EUsage("--index is NAME=F1;F2[,options], not '" + text + "'");
  const std::string name = spec.substr(0, eq);
  std::vector<std::string> parts = Split(spec.substr(eq + 1), ',');
  if (parts[0].empty()) throw EUsage("--index " + text + " names no fields");
  TIndexOptions options;
  // Options start after the field list. A repeated option is simply included again, and any other
  // word stops the command with a usage error.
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
      throw EUsage("unknown index option '" + platform::Cp932ToUtf8(parts[p]) +
                   "' (primary, unique, descending, nocase)");
  }
  // The primary index is the one without a name: a name given to it would
  // be dropped, a secondary index without one could not be chosen.
  if (options.Contains(ixPrimary) && !name.empty())
    throw EUsage("--index " + text + ": the primary index has no name (--index =" +
                 platform::Cp932ToUtf8(parts[0]) + ",primary)");
  if (!options.Contains(ixPrimary) && name.empty())
    throw EUsage("--index " + text + ": an index other than the primary one needs a name");
  // Each field is looked up among the fields already added, so every AddField call must come
  // before AddIndex; Create keeps that order. An empty entry, as in "A;;B", is refused the same
  // way.
  for (const std::string& field : Split(parts[0], ';'))
    if (field.empty() || table.FieldDefs().IndexOf(field) < 0)
      throw EUsage("--index " + text + ": no field '" + platform::Cp932ToUtf8(field) +
                   "' among the fields given");
  table.IndexDefs().Add(name, parts[0], options);
}

// One NAME:KIND[:SIZE][:required] of create.
void AddField(TRIZODATable& table, const std::string& text) {
  // Example: "Title:string:60:required" splits into name "Title", kind "string", size 60 and
  // required. The pieces after the kind may come in either order.
  const std::vector<std::string> parts = Split(ArgToCp932(text, "field " + text), ':');
  if (parts.size() < 2 || parts[0].empty())
    throw EUsage("a field is NAME:KIND[:SIZE][:required], not '" + text + "'");
  const std::string shown = platform::Cp932ToUtf8(parts[0]);
  if (parts[0].find('=') != std::string::npos || parts[0].find(';') != std::string::npos)
    throw EUsage("field name '" + shown + "' holds \"=\" or \";\", which name values and keys");
  // The limit counts bytes of the CP932 form, so a name in two-byte characters has at most 15 of
  // them.
  if (parts[0].size() > 30)
    throw EUsage("field name '" + shown + "' is " + std::to_string(parts[0].size()) +
                 " bytes long; a field name has at most 30");
  const TKindName* kind = nullptr;
  for (const TKindName& k : kKinds)
    if (parts[1] == k.Name) kind = &k;
  if (!kind)
    throw EUsage("unknown field kind '" + platform::Cp932ToUtf8(parts[1]) + "' for field " + shown);
  int size = 0;
  bool sized = false, required = false;
  // A size is accepted once; a second number, a negative one or any other word is reported as a
  // bad size. Without a size, size stays 0.
  for (std::size_t p = 2; p < parts.size(); ++p) {
    if (parts[p] == "required") {
      required = true;
    } else if (!sized && ParseInt(parts[p], size) && size >= 0) {
      sized = true;
    } else {
      throw EUsage("bad size '" + platform::Cp932ToUtf8(parts[p]) + "' for field " + shown);
    }
  }
  // Sizes that would leave a field unable to hold any value.
  if (kind->Kind == ftBCD && size > 32)
    throw EUsage("field " + shown + ": bcd has 0 to 32 decimal places, not " +
                 std::to_string(size));
  if (kind->Kind == ftVarBytes && size < 3)
    throw EUsage("field " + shown +
                 ": a varbytes size counts its 2-byte length, so it is at least 3");
  if (kind->Kind == ftBytes && size < 1)
    throw EUsage("field " + shown + ": bytes needs a size of at least 1");
  // A duplicate name is refused here, before the engine sees it.
  if (table.FieldDefs().IndexOf(parts[0]) >= 0) throw EUsage("field " + shown + " is given twice");
  table.FieldDefs().Add(parts[0], kind->Kind, size, required);
}

// Checks everything before touching the disk: all fields, then the indexes that refer to them,
// then whether the table exists. Only then does CreateTable write anything.
int Create(TToolContext& ctx, const std::vector<std::string>& rest) {
  auto table = ctx.MakeTable();
  for (const std::string& field : rest) AddField(*table, field);
  if (table->FieldDefs().Count() == 0) throw EUsage("create needs at least one field");
  for (const std::string& index : ctx.Args.Values("index")) AddIndex(*table, index);
  if (table->Exists())
    throw EToolError("table '" + platform::Cp932ToUtf8(ctx.Table) + "' already exists in " +
                     platform::Cp932ToUtf8(ctx.Directory));
  table->CreateTable();
  return kExitOk;
}

// Falls back to the engine's own type name for a type that has no word in kKinds.
const char* KindName(TFieldType kind) {
  for (const TKindName& k : kKinds)
    if (k.Kind == kind) return k.Name;
  return FieldTypeName(kind);
}

// Opens the table and reads its raw header through the cursor. It builds the whole JSON object in
// one string and writes it once, so no partial output is written before this point if anything
// fails.
int Info(TToolContext& ctx, const std::vector<std::string>& rest) {
  if (!rest.empty()) throw EUsage("info takes no further arguments");
  auto table = ctx.MakeTable();
  table->Open();
  TDataCursor& cursor = *table->Handle();
  const auto header = cursor.ReadTableHeader();
  // The view reads from header's bytes, so header must outlive every use of view in this function.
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
  // Updated is cleared before Update(), so Update runs even if the list was already marked
  // current. The index list is read only after this call.
  table->IndexDefs().Updated = false;
  table->IndexDefs().Update();
  for (int i = 0; i < table->IndexDefs().Count(); ++i) {
    const TIndexDef& def = table->IndexDefs()[i];
    if (i) json += ',';
    json += "{\"name\":" + JsonString(def.Name) + ",\"fields\":" + JsonString(def.Fields);
    // All four options are written for every index, each as true or false.
    for (auto [name, option] : {std::pair{"primary", ixPrimary},
                                {"unique", ixUnique},
                                {"descending", ixDescending},
                                {"nocase", ixCaseInsensitive}})
      json += std::string(",\"") + name + "\":" + (def.Options.Contains(option) ? "true" : "false");
    json += '}';
  }
  // The object ends with a newline, so the output is one JSON line. CheckOut(true) then turns a
  // failed write into an error.
  json += "],\"recordCount\":" + std::to_string(table->RecordCount()) + "}\n";
  ctx.Out << json;
  ctx.CheckOut(true);
  return kExitOk;
}

// Goes straight to the engine's EmptyTable, without an Open call here first.
int Empty(TToolContext& ctx, const std::vector<std::string>& rest) {
  if (!rest.empty()) throw EUsage("empty takes no further arguments");
  ctx.MakeTable()->EmptyTable();
  return kExitOk;
}

// Removes the table's own files first and the .IBK backup second. A failure on the backup is
// therefore reported as a table already dropped.
int Drop(TToolContext& ctx, const std::vector<std::string>& rest) {
  if (!rest.empty()) throw EUsage("drop takes no further arguments");
  ctx.MakeTable()->DeleteTable();
  // The index backup repair leaves belongs to the table as well.
  const std::string backup = TableFileName(ctx.Directory, ctx.Table, TTableFileKind::kIndexBackup);
  // With an error_code, remove does not throw. A backup that does not exist is no error, so a
  // table never repaired drops without complaint.
  std::error_code error;
  // The name is built in CP932 for the engine and converted to UTF-8 for std::filesystem.
  std::filesystem::remove(platform::Cp932ToUtf8(backup), error);
  if (error)
    throw EToolError("the table is dropped, but " + platform::Cp932ToUtf8(backup) +
                     " could not be removed: " + error.message());
  return kExitOk;
}

using TCommand = int (*)(TToolContext&, const std::vector<std::string>&);

// Ties a command to its handler and to the option list given to TArguments when that command's
// arguments are parsed.
struct TCommandSpec {
  TCommand Run;
  std::vector<TOptionSpec> Options;
};

// The selection options shared by dump, count, delete and update, matching kSelectHelp.
const std::vector<TOptionSpec> kSelectOptions = {
    {"index", true}, {"range", true}, {"filter", true}, {"nocase", false}, {"nopartial", false}};

// Takes the list by value and appends to that copy, so kSelectOptions itself is never changed.
std::vector<TOptionSpec> With(std::vector<TOptionSpec> options,
                              std::initializer_list<TOptionSpec> more) {
  options.insert(options.end(), more);
  return options;
}

// A std::map keeps its keys sorted, so the order here does not matter; help lists commands in the
// order of HelpTexts. Each key must also name an entry of HelpTexts.
const std::map<std::string, TCommandSpec>& Commands() {
  static const std::map<std::string, TCommandSpec> commands = {
      {"create", {Create, {{"index", true, true}}}},
      {"info", {Info, {}}},
      {"insert", {Insert, {{"truncate", false}}}},
      {"import",
       {Import,
        {{"exclusive", false},
         {"keep-autoinc", false},
         {"truncate", false},
         {"encoding", true},
         {"format", true}}}},
      {"dump", {Dump, With(kSelectOptions, {{"format", true}})}},
      {"count", {Count, kSelectOptions}},
      {"delete", {Delete, kSelectOptions}},
      {"update", {Update, With(kSelectOptions, {{"truncate", false}})}},
      {"empty", {Empty, {}}},
      {"drop", {Drop, {}}},
      {"verify", {Verify, {{"password", true}}}},
      {"repair", {Repair, {{"password", true}, {"from-backup", false}, {"new-index", false}}}},
  };
  return commands;
}

// A table name is one name inside DIR: no path, nothing hidden.
void CheckTableName(const std::string& table, const std::string& shown) {
  if (table.empty()) throw EUsage("the table name is empty");
  if (platform::FindSingleByte(table, '/') != std::string::npos ||
      platform::FindSingleByte(table, '\\') != std::string::npos)
    throw EUsage("table name '" + shown +
                 "' holds a path separator; name the directory as DIR and the table alone");
  if (table == "." || table == ".." || table[0] == '.')
    throw EUsage("table name '" + shown + "' begins with \".\"");
}

// DIR must be an existing directory (the engine would only say that the
// table does not exist).
void CheckDirectory(const std::string& directory) {
  // status reports a missing path both through its type and through error, so not_found is tested
  // first to give the plain message. The argument is the directory as given, not its CP932 form.
  std::error_code error;
  const auto status = std::filesystem::status(directory, error);
  if (status.type() == std::filesystem::file_type::not_found)
    throw EToolError("directory '" + directory + "' does not exist");
  if (error) throw EToolError("directory '" + directory + "': " + error.message());
  if (status.type() != std::filesystem::file_type::directory)
    throw EToolError("'" + directory + "' is not a directory");
}

// What the tool knows about an engine error beyond the engine's words.
std::string EngineErrorHint(const ERIZODAEngineError& e, const TToolContext& ctx) {
  TFileList& files = TFileList::Global();
  const auto file = [&](TTableFileKind kind) {
    return TableFileName(ctx.Directory, ctx.Table, kind);
  };
  switch (e.EngineCode) {
    // When the data file exists but the BLOB file does not, the missing file is named. Otherwise
    // no hint is added.
    case RIZODA_OSENOENT:
      if (files.FileExists(file(TTableFileKind::kData), false) &&
          !files.FileExists(file(TTableFileKind::kBlob), false))
        return " (its BLOB file " + platform::Cp932ToUtf8(file(TTableFileKind::kBlob)) +
               " is missing)";
      return "";
    case RIZODA_OSEACCES:
      return " (another program may have it open for itself alone, or the files are not "
             "readable and writable for you)";
    default:
      // A corruption error says in its free text which file is damaged,
      // where and how.
      if ((e.EngineCode >> 8) == 0x23 && !e.ContextText.empty())
        return " (" + platform::Cp932ToUtf8(e.ContextText) + ")";
      return "";
  }
}

}  // namespace

// ---- The entry ----------------------------------------------------------------------------------

int RunRizoda(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // Reads the standard input for commands that take input, such as import with "-".
  return RunRizoda(args, std::cin, out, err);
}

// Help and unknown commands are answered before any parsing. Then arguments are parsed inside one
// try block and the command runs inside another, so each kind of error gets its own exit code.
int RunRizoda(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
              std::ostream& err) {
  // With no arguments at all, the general help goes to err and the exit status is 2.
  if (args.empty()) {
    err << GeneralHelp();
    return kExitUsage;
  }
  // Asked help goes to out and is a success unless the write fails. "help" followed by an unknown
  // or missing name gives the general help.
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    const bool named = args.size() > 1 && Commands().count(args[1]);
    out << (named ? HelpText(args[1]) + kExitHelp : GeneralHelp());
    out.flush();
    return out ? kExitOk : kExitError;
  }
  const auto command = Commands().find(args[0]);
  if (command == Commands().end()) {
    err << "rizoda: unknown command '" << args[0] << "'\n" << GeneralHelp();
    return kExitUsage;
  }
  const std::string& name = command->first;
  // Prints the message and then the full help of the command to err.
  const auto usage = [&](const std::string& what) {
    err << "rizoda " << name << ": " << what << "\n" << HelpText(name);
    return kExitUsage;
  };
  // Kept optional so that TArguments can be constructed inside the try block, where its EUsage is
  // caught. It is still read after the block by the context.
  std::optional<TArguments> parsed;
  std::string directory, table;
  try {
    parsed.emplace(std::vector<std::string>(args.begin() + 1, args.end()), command->second.Options);
    // Checked before DIR and TABLE are required, so "rizoda dump --help" works without them.
    if (parsed->HelpAsked()) {
      out << HelpText(name) << kExitHelp;
      out.flush();
      if (out) return kExitOk;
      err << "rizoda " << name << ": cannot write to the standard output\n";
      return kExitError;
    }
    if (parsed->Positional().size() < 2) return usage("DIR and TABLE are required");
    // Only the CP932 forms are stored for the engine. The first positional argument is kept as
    // given for CheckDirectory and for the messages.
    directory = ArgToCp932(parsed->Positional()[0], "DIR");
    table = ArgToCp932(parsed->Positional()[1], "TABLE");
    CheckTableName(table, parsed->Positional()[1]);
  } catch (const EUsage& e) {
    return usage(e.what());
  }
  // The context holds the streams, the parsed arguments and both names for the handler.
  TToolContext ctx(in, out, err, *parsed, directory, table);
  // Example: for "create /srv/lib Books SNo:autoinc", rest is {"SNo:autoinc"}. It holds the fields
  // for create and the NAME=VALUE pairs for insert and update.
  const std::vector<std::string> rest(parsed->Positional().begin() + 2, parsed->Positional().end());
  try {
    // Runs in this second try block, so a missing directory exits with 1 and not as a usage error.
    CheckDirectory(parsed->Positional()[0]);
    // Opening a table without its index file would make a new one: create,
    // drop and repair say what they do to the files, verify reports the
    // missing file as a problem of its own; every other command refuses.
    if (name != "create" && name != "drop" && name != "repair" && name != "verify")
      RefuseMissingIndexFile(ctx);
    // The handler's exit code is returned only if Finish and the final output check also succeed;
    // a throw from either turns it into kExitError.
    const int code = command->second.Run(ctx, rest);
    ctx.Finish();
    ctx.CheckOut(true);
    return code;
  } catch (const EUsage& e) {
    return usage(e.what());
  } catch (const EToolError& e) {
    err << "rizoda " << name << ": " << e.what() << "\n";
  } catch (const ERIZODAEngineError& e) {
    err << "rizoda " << name << ": " << platform::Cp932ToUtf8(e.what()) << EngineErrorHint(e, ctx)
        << "\n";
  } catch (const std::exception& e) {
    err << "rizoda " << name << ": " << platform::Cp932ToUtf8(e.what()) << "\n";
  }
  // Reached after any error caught here except a usage error.
  return kExitError;
}

}  // namespace rizoda::tool
