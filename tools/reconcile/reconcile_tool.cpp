/*
 * Parses the command line into TOptions, converts the directory arguments to CP932, runs
 * stocktake::Reconcile and prints one count per category, then writes the CSV and marks BOOK when
 * asked. Usage mistakes from Parse or DirectoryArg end the run with exit 2 and a message on `err`;
 * stocktake errors, whose CP932 text is converted to UTF-8, and any other exception end it with
 * exit 1. The steps run in a fixed order: the counts are printed and flushed before the CSV is
 * written, and the CSV before the marks, so a failure in a later step leaves the earlier output in
 * place.
 */
#include "tools/reconcile/reconcile_tool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "platform/cp932.h"
#include "stocktake/inventory_mark.h"
#include "stocktake/reconcile.h"
#include "stocktake/report_csv.h"
#include "stocktake/stocktake_error.h"

namespace kvlchk::reconcile {
namespace {

constexpr const char* kProgram = "kvlchk-reconcile";

constexpr const char* kHelp =
    "Usage: kvlchk-reconcile --library DIR [--check DIR] [--csv FILE] [--mark]\n"
    "\n"
    "The stocktake report: the numbers scanned into the check table (ChkTBL)\n"
    "set against the library's books (BOOK, with the loans of kashibo and the\n"
    "storage places of HKN). Prints one line per category, \"<category> <count>\":\n"
    "  確認済        in BOOK, scanned, neither on loan nor discarded\n"
    "  不明          in BOOK, not scanned, neither on loan nor discarded (missing)\n"
    "  貸出中        in BOOK, not scanned, on loan\n"
    "  貸出中に読込  scanned while on loan (the loan record may be stale)\n"
    "  廃棄済に読込  scanned, but discarded\n"
    "  未登録        scanned, no book with that number\n"
    "  重複          scanned more than once (also counted above)\n"
    "\n"
    "Options:\n"
    "  --library DIR  the library's data directory (BOOK, kashibo, HKN)\n"
    "  --check DIR    the directory of ChkTBL (default: the current directory)\n"
    "  --csv FILE     write the rows of every category but 確認済 to FILE\n"
    "                 (CP932, CR LF; header 区分,図書番号,書名,著作者,請求記号,\n"
    "                 保管場所,読込回数), in shelf order: storage place, call number\n"
    "  --mark         set BOOK's tenkenF: true for every scanned book, false for\n"
    "                 every other one (other programs may keep BOOK open)\n"
    "  --help         show this help\n"
    "\n"
    "Exit status: 0 success, 1 a table or file could not be read or written,\n"
    "2 a mistake in the command line.\n";

// Separates command-line mistakes from data errors, so Run's catches can map them to kExitUsage
// rather than kExitData.
class EUsage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An empty optional means the option was not given; Run defaults Check to ".".
struct TOptions {
  std::optional<std::string> Library;
  std::optional<std::string> Check;
  std::optional<std::string> Csv;
  bool Mark = false;
  bool Help = false;
};

// Only arguments beginning with "--" are split at '=', so "-h=x" is not split and is rejected as
// an unknown option. A repeated valued option is an error, but a repeated flag just sets it again.
TOptions Parse(const std::vector<std::string>& args) {
  TOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    if (const std::size_t eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    // Without an inline value the next argument is consumed even when it begins with "-", so
    // "--library --mark" sets Library to "--mark". The emptiness check follows either form,
    // rejecting both "--csv=" and "--csv ''".
    auto take = [&](std::optional<std::string>& slot) {
      if (slot) throw EUsage(name + " given twice");
      if (!value) {
        if (i + 1 >= args.size()) throw EUsage(name + " needs a value");
        value = args[++i];
      }
      if (value->empty()) throw EUsage(name + " needs a value");
      slot = *value;
    };
    if (name == "--library") {
      take(options.Library);
    } else if (name == "--check") {
      take(options.Check);
    } else if (name == "--csv") {
      take(options.Csv);
    } else if (name == "--mark" || name == "--help" || name == "-h") {
      if (value) throw EUsage(name + " takes no value");
      (name == "--mark" ? options.Mark : options.Help) = true;
    } else if (name.starts_with("-")) {
      throw EUsage("unknown option " + name);
    } else {
      throw EUsage("unexpected argument '" + name + "'");
    }
  }
  // Errors thrown inside the loop come first, so "--help --bogus" is still a usage error; only a
  // clean --help skips the --library requirement.
  if (!options.Help && !options.Library) throw EUsage("--library DIR is required");
  return options;
}

// A directory named on the command line (UTF-8), in CP932 as the engine
// takes names.
std::string DirectoryArg(const std::string& utf8, const char* option) {
  std::string cp932;
  // bad_at is a 0-based byte offset; the message adds one, so a bad first byte reads "byte 1".
  std::size_t bad_at = 0;
  if (!platform::TryUtf8ToCp932(utf8, cp932, bad_at))
    throw EUsage(std::string(option) + ": the character at byte " + std::to_string(bad_at + 1) +
                 " has no CP932 form (table directories are named in CP932)");
  return cp932;
}

// Writes the CSV beside `path` and moves it over `path` only when it is
// whole, so a failed write never leaves half a report under the name.
void WriteCsv(const stocktake::TReport& report, const std::string& path) {
  // The temporary sits beside `path` under the same name plus ".tmp"; an existing file of that
  // name is truncated.
  const std::string temporary = path + ".tmp";
  // Removes the temporary before throwing, and appends strerror only when errno is nonzero.
  auto fail = [&](const std::string& what, int error) {
    std::remove(temporary.c_str());
    throw std::runtime_error(what + " " + path +
                             (error ? std::string(": ") + std::strerror(error) : std::string()));
  };
  // Cleared so that a failure which leaves errno untouched gives a message without a stale reason.
  errno = 0;
  std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
  if (!file) fail("cannot create", errno);
  stocktake::WriteReportCsv(report, file);
  // close flushes the buffer; checking the stream afterwards catches write failures that surfaced
  // only at the flush.
  file.close();
  if (!file) fail("cannot write", errno);
  if (std::rename(temporary.c_str(), path.c_str()) != 0) fail("cannot write", errno);
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  TOptions options;
  try {
    options = Parse(args);
  } catch (const EUsage& e) {
    err << kProgram << ": " << e.what() << "\n"
        << "Try '" << kProgram << " --help' for more information.\n";
    return kExitUsage;
  }
  // Help goes to `out`; if that stream has failed the run exits 1.
  if (options.Help) {
    out << kHelp;
    return out ? kExitOk : kExitData;
  }
  try {
    const std::string library = DirectoryArg(*options.Library, "--library");
    const std::string check = DirectoryArg(options.Check.value_or("."), "--check");
    const stocktake::TReport report = stocktake::Reconcile(library, check);
    // Counts follow the order of kCategories; names are stored in CP932 and converted for the
    // terminal.
    for (stocktake::TCategory category : stocktake::kCategories)
      out << platform::Cp932ToUtf8(stocktake::CategoryName(category)) << ' '
          << report.Count(category) << '\n';
    // Flushing and checking here reports a broken standard output before the CSV or BOOK is
    // touched.
    out.flush();
    if (!out) throw std::runtime_error("cannot write to the standard output");
    if (options.Csv) WriteCsv(report, *options.Csv);
    if (options.Mark) {
      // The summary goes to `err` so `out` keeps only the count lines; for example 100 books with
      // 30 set and 5 cleared reports 65 unchanged.
      const stocktake::TMarkResult marked = stocktake::MarkInventory(library, report);
      err << "tenkenF: " << marked.SetTrue << " set, " << marked.SetFalse << " cleared, "
          << marked.Books - marked.SetTrue - marked.SetFalse << " unchanged\n";
    }
    return kExitOk;
  } catch (const EUsage& e) {
    err << kProgram << ": " << e.what() << "\n";
    return kExitUsage;
  } catch (const stocktake::EStocktake& e) {
    err << kProgram << ": " << platform::Cp932ToUtf8(e.what()) << "\n";
    return kExitData;
  } catch (const std::exception& e) {
    err << kProgram << ": " << e.what() << "\n";
    return kExitData;
  }
}

}  // namespace kvlchk::reconcile
