// The benchmark suite: every workload of suite_workloads.cpp done by the
// engine and by SQLite, side by side, at each size on each table, the two
// sides one after the other (engine first) so that load from other work on
// the machine falls on both. A warm-up round at a small size runs first and
// is not reported.
//
// Each side runs in a process of its own (peak memory per side); Google
// Benchmark drives the runs and prints them as they finish; at the end the
// suite prints the table of times, ratios engine/SQLite and peaks, and
// writes it as CSV (results.csv), as text with the machine it ran on
// (results.txt) and as the data of the chart (results.dat, one row per
// workload, one column of ratios per table and size).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/suite/suite_workloads.h"

#ifndef KVL_RIZODA_TOOL
// Default path of the rizoda tool; a build may define another, and --rizoda= replaces it at run
// time.
#define KVL_RIZODA_TOOL "rizoda"
#endif

namespace kvlbench {
namespace {

namespace fs = std::filesystem;

// Options of one run, holding the defaults a flag does not replace; ParseOptions fills it, and
// registration and WriteResults read it.
struct TOptions {
  // Each size gives one round of registrations per repetition, for every table in Shapes.
  std::vector<std::int64_t> Records = {100'000, 1'000'000};
  std::vector<TShape> Shapes = {TShape::Chk, TShape::Book};
  int Repetitions = 1;
  // 0 skips the warm-up round entirely; ParseOptions refuses 1.
  std::int64_t WarmupRecords = 10'000;
  std::string OutDir = ".";
  // Set by ParseOptions from TMPDIR (or /tmp) before the flags are read, so a --work-dir= flag
  // replaces it.
  std::string WorkDir;
  std::string RizodaTool = KVL_RIZODA_TOOL;
  bool Keep = false;
};

const char* const kHelp =
    "usage: kvl_bench_suite [OPTIONS] [--benchmark_filter=REGEX ...]\n"
    "Runs every workload on the engine and on SQLite, side by side, and writes\n"
    "results.csv, results.txt and results.dat (the chart's data).\n"
    "  --records=N[,N...]      table sizes (default 100000,1000000)\n"
    "  --shapes=chk,book       tables (default both)\n"
    "  --repetitions=R         rounds; the median time is reported (default 1)\n"
    "  --warmup-records=N      size of the unreported warm-up round, 0 for none\n"
    "                          (default 10000)\n"
    "  --out=DIR               where the results go (default .)\n"
    "  --work-dir=DIR          where the tables are built (default $TMPDIR/kvl_bench_suite)\n"
    "  --rizoda=PATH           the rizoda tool for the export workload\n"
    "  --keep                  keep the tables built\n"
    "Google Benchmark's options (--benchmark_filter=...) are passed on; names are\n"
    "TABLE/RECORDS/WORKLOAD/SIDE, e.g. --benchmark_filter='chk/.*/lookup/'.\n";

// Prints the error and the help text to stderr and exits with status 2, the same status main
// returns for arguments Google Benchmark does not know.
[[noreturn]] void Usage(const std::string& error) {
  std::cerr << "kvl_bench_suite: " << error << "\n" << kHelp;
  std::exit(2);
}

// Accepts only a whole decimal number from 0 to 100,000,000 with nothing after it; "10k" stops
// strtoll at 'k', so *end is not '\0' and the run ends in Usage. The empty check comes first
// because strtoll reads "" as 0 with *end already '\0'.
std::int64_t ParseCount(const std::string& text, const char* option) {
  char* end = nullptr;
  const long long n = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || n < 0 || n > 100'000'000) {
    Usage(std::string("bad number for ") + option + ": " + text);
  }
  return n;
}

// "a,,b" gives "a", "", "b", and the empty part is then refused by ParseCount or as an unknown
// table; an empty text gives no parts, which ends in "nothing to run".
std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');) out.push_back(part);
  return out;
}

// Takes the suite's own options out of argv; the rest is Google Benchmark's.
TOptions ParseOptions(int& argc, char** argv) {
  TOptions o;
  const char* tmp = std::getenv("TMPDIR");
  o.WorkDir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kvl_bench_suite";
  // Next free slot of argv for flags passed on to Google Benchmark; slot 0 keeps the program name.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    std::string v;
    // Matches `name` as a prefix and leaves the rest in v; false lets the else-if chain try the
    // next option.
    auto value = [&](const char* name) {
      const std::size_t n = std::strlen(name);
      if (a.compare(0, n, name) != 0) return false;
      v = a.substr(n);
      return true;
    };
    if (a == "--help" || a == "-h") {
      std::cout << kHelp;
      std::exit(0);
    } else if (value("--records=")) {
      // A given list replaces the defaults rather than adding to them; when the flag is given
      // twice, the last list wins.
      o.Records.clear();
      for (const std::string& n : SplitCommas(v)) {
        const std::int64_t count = ParseCount(n, "--records");
        // A size of 0 or 1 is refused here although ParseCount itself would accept it.
        if (count < 2) Usage("--records needs at least 2 records");
        o.Records.push_back(count);
      }
    } else if (value("--shapes=")) {
      o.Shapes.clear();
      for (const std::string& s : SplitCommas(v)) {
        if (s == "chk") {
          o.Shapes.push_back(TShape::Chk);
        } else if (s == "book") {
          o.Shapes.push_back(TShape::Book);
        } else {
          Usage("unknown table " + s);
        }
      }
    } else if (value("--repetitions=")) {
      o.Repetitions = static_cast<int>(ParseCount(v, "--repetitions"));
      if (o.Repetitions < 1) Usage("--repetitions must be at least 1");
    } else if (value("--warmup-records=")) {
      o.WarmupRecords = ParseCount(v, "--warmup-records");
      if (o.WarmupRecords == 1) Usage("--warmup-records needs 0 or at least 2 records");
    } else if (value("--out=")) {
      o.OutDir = v;
    } else if (value("--work-dir=")) {
      o.WorkDir = v;
    } else if (value("--rizoda=")) {
      o.RizodaTool = v;
    } else if (a == "--keep") {
      o.Keep = true;
    } else if (a.compare(0, 12, "--benchmark_") == 0) {
      argv[kept++] = argv[i];
    } else {
      Usage("unknown option " + a);
    }
  }
  // argc now counts the program name plus the kept flags, so benchmark::Initialize sees only its
  // own.
  argc = kept;
  // Reached when --records= or --shapes= is given with an empty list.
  if (o.Records.empty() || o.Shapes.empty()) Usage("nothing to run");
  return o;
}

// --- Results --------------------------------------------------------------------------------

struct TKey {
  // Identifies one row of the results: the table's name, its size and the index of the workload in
  // Workloads().
  std::string Table;
  std::int64_t Records;
  std::size_t Workload;
  // Lexicographic order by table, size, workload; RegisterRound also uses it for equality, as
  // neither key being less than the other.
  bool operator<(const TKey& o) const {
    return std::tie(Table, Records, Workload) < std::tie(o.Table, o.Records, o.Workload);
  }
};

// One result per repetition per side, appended in run order, so index i of Engine and Sqlite is
// the same round when both sides ran.
struct TCell {
  std::vector<TSideResult> Engine, Sqlite;
};

// Function-local static, created on first use, so the benchmark lambdas and WriteResults share one
// map.
std::map<TKey, TCell>& Results() {
  static std::map<TKey, TCell> results;
  return results;
}

// The order workloads were registered in, for the table.
std::vector<TKey>& Order() {
  static std::vector<TKey> order;
  return order;
}

// Takes the vector by value because it sorts it; {3,1,2} gives 2, {4,1,3,2} gives (2+3)/2 = 2.5,
// and an empty vector gives NaN, shown as "-".
double Median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Times stay NaN when not measured; Ratio stays NaN unless the status is ok and SQLite's median is
// above zero.
struct TSummary {
  double Engine = NAN, Sqlite = NAN, Ratio = NAN;
  std::int64_t EnginePeakKb = 0, SqlitePeakKb = 0;
  std::string Status;  // ok, not available, failed: ..., results differ
};

// Any failure of either side overrides "not available", and a later failure overwrites an earlier
// one; peaks are still gathered when the cell failed.
TSummary Summarise(const TCell& cell) {
  TSummary s;
  // WriteResults leaves such cells out, as happens for keys whose benchmarks --benchmark_filter
  // excluded.
  if (cell.Engine.empty() && cell.Sqlite.empty()) {
    s.Status = "not run";
    return s;
  }
  std::vector<double> e, q;
  for (const auto* side : {&cell.Engine, &cell.Sqlite}) {
    for (const TSideResult& r : *side) {
      if (!r.Failure.empty()) s.Status = "failed: " + r.Failure;
      if (!r.Unavailable.empty() && s.Status.empty()) s.Status = "not available";
    }
  }
  for (const TSideResult& r : cell.Engine) {
    e.push_back(r.Seconds);
    s.EnginePeakKb = std::max(s.EnginePeakKb, r.PeakKb);
  }
  for (const TSideResult& r : cell.Sqlite) {
    q.push_back(r.Seconds);
    s.SqlitePeakKb = std::max(s.SqlitePeakKb, r.PeakKb);
  }
  // A failed or unavailable cell returns with both times still NaN, so its row shows "-" for them.
  if (!s.Status.empty()) return s;
  // Checks are compared round by round up to the shorter side; the last disagreeing round sets the
  // status.
  for (std::size_t i = 0; i < cell.Engine.size() && i < cell.Sqlite.size(); ++i) {
    if (cell.Engine[i].Check != cell.Sqlite[i].Check) {
      s.Status = "results differ: engine " + std::to_string(cell.Engine[i].Check) + ", SQLite " +
                 std::to_string(cell.Sqlite[i].Check);
    }
  }
  // Medians are taken even when the results differ, so such rows still show both times but no
  // ratio.
  s.Engine = Median(e);
  s.Sqlite = Median(q);
  if (s.Status.empty()) {
    s.Status = "ok";
    // A ratio below 1 means the engine was faster; a SQLite median of 0 leaves the ratio NaN.
    if (s.Sqlite > 0) s.Ratio = s.Engine / s.Sqlite;
  }
  return s;
}

// Picks the unit by size: 2.5 gives "2.50 s", 0.0042 gives "4.20 ms", 0.00005 gives "50.0 us".
std::string Seconds(double s) {
  char b[32];
  if (std::isnan(s)) return "-";
  if (s >= 1) {
    std::snprintf(b, sizeof b, "%.2f s", s);
  } else if (s >= 1e-3) {
    std::snprintf(b, sizeof b, "%.2f ms", s * 1e3);
  } else {
    std::snprintf(b, sizeof b, "%.1f us", s * 1e6);
  }
  return b;
}

// Takes the text after ": " on the first "model name" line and the first field of /proc/loadavg;
// unreadable files leave "unknown CPU" and an empty load.
std::string Machine() {
  std::string model = "unknown CPU";
  std::ifstream cpu("/proc/cpuinfo");
  for (std::string line; std::getline(cpu, line);) {
    if (line.compare(0, 10, "model name") == 0) {
      model = line.substr(line.find(':') + 2);
      break;
    }
  }
  std::string load;
  std::ifstream("/proc/loadavg") >> load;
  std::ostringstream out;
  out << model << ", " << sysconf(_SC_NPROCESSORS_ONLN) << " cores, load " << load
      << " (1 min) at the end of the run";
  return out.str();
}

// Writes the results; false when a workload failed or the sides disagreed.
bool WriteResults(const TOptions& o) {
  // Cleared by any failed or differing row; rows "not available" or "not run" leave it set.
  bool sound = true;
  fs::create_directories(o.OutDir);
  std::ofstream csv(fs::path(o.OutDir) / "results.csv");
  csv << "table,records,workload,operations,engine_seconds,sqlite_seconds,ratio,target,met,"
         "engine_peak_kib,sqlite_peak_kib,status\n";
  std::ostringstream text;
  text << "Machine: " << Machine() << "\n\n";
  // Rows longer than 255 characters are cut short by snprintf.
  char line[256];
  std::snprintf(line, sizeof line, "%-16s %-5s %9s %11s %11s %7s %7s %9s %9s  %s\n", "workload",
                "table", "records", "engine", "SQLite", "ratio", "target", "eng. MiB", "SQL MiB",
                "");
  text << line;
  // The chart: one row per workload, one column per table and size.
  std::vector<std::pair<std::string, std::int64_t>> columns;
  // Keyed by workload index, so the rows of results.dat follow Workloads() order rather than
  // Order().
  std::map<std::size_t, std::map<std::pair<std::string, std::int64_t>, double>> chart;
  // Order() holds each key once, so every repetition falls into the same row rather than adding
  // one.
  for (const TKey& key : Order()) {
    const TWorkload& w = Workloads()[key.Workload];
    const TSummary s = Summarise(Results()[key]);
    if (s.Status == "not run") continue;
    if (s.Status.rfind("failed", 0) == 0 || s.Status.rfind("results differ", 0) == 0) sound = false;
    // Met only when a ratio exists and is at most the workload's target, e.g. 0.8 against 1.0;
    // rows without a ratio are written "no" in the CSV.
    const bool met = !std::isnan(s.Ratio) && s.Ratio <= w.Target;
    // Rows whose status is not ok show the status in place of the verdict.
    const char* verdict = std::isnan(s.Ratio) ? "" : (met ? "met" : "MISSED");
    std::snprintf(line, sizeof line, "%-16s %-5s %9lld %11s %11s %7s %7.1f %9.1f %9.1f  %s\n",
                  w.Name.c_str(), key.Table.c_str(), static_cast<long long>(key.Records),
                  Seconds(s.Engine).c_str(), Seconds(s.Sqlite).c_str(),
                  std::isnan(s.Ratio) ? "-" : (std::to_string(s.Ratio).substr(0, 5)).c_str(),
                  w.Target, s.EnginePeakKb / 1024.0, s.SqlitePeakKb / 1024.0,
                  s.Status == "ok" ? verdict : s.Status.c_str());
    text << line;
    // The status is quoted because a failure's text can contain commas.
    csv << key.Table << ',' << key.Records << ',' << w.Name << ',' << w.Operations(key.Records)
        << ',' << s.Engine << ',' << s.Sqlite << ',' << s.Ratio << ',' << w.Target << ','
        << (met ? "yes" : "no") << ',' << s.EnginePeakKb << ',' << s.SqlitePeakKb << ",\""
        << s.Status << "\"\n";
    const auto column = std::make_pair(key.Table, key.Records);
    if (std::find(columns.begin(), columns.end(), column) == columns.end()) {
      columns.push_back(column);
    }
    // Repetitions of a key write the same chart entry, holding the median-based ratio.
    chart[key.Workload][column] = s.Ratio;
  }
  std::ofstream dat(fs::path(o.OutDir) / "results.dat");
  dat << "workload";
  for (const auto& [table, records] : columns) dat << ' ' << table << '-' << records;
  dat << '\n';
  // Significant digits, not fixed decimals: the ratios of count and jump
  // lie far below 1e-6, and a 0 would fall off the chart's log scale.
  const auto ratio_text = [](double ratio) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%.6g", ratio);
    return std::string(digits);
  };
  for (const auto& [workload, ratios] : chart) {
    dat << Workloads()[workload].Name;
    for (const auto& column : columns) {
      const auto it = ratios.find(column);
      // A missing or NaN entry is written as "NaN", so every row has one field per column.
      dat << ' ' << (it == ratios.end() || std::isnan(it->second) ? "NaN" : ratio_text(it->second));
    }
    dat << '\n';
  }
  // The text table is written after the loop and also printed below Google Benchmark's own output.
  std::ofstream(fs::path(o.OutDir) / "results.txt") << text.str();
  std::cout << "\n" << text.str();
  return sound;
}

// --- Registration ---------------------------------------------------------------------------

TWorkloadContext Context(const TOptions& o, TShape shape, std::int64_t records) {
  // The master tables live in a directory per table and size, "<shape>_<records>" under WorkDir;
  // every workload shares the one scratch directory, which RegisterSide empties before each run.
  TWorkloadContext c;
  c.Shape = shape;
  c.Records = records;
  c.MasterDir = o.WorkDir + "/" + ShapeName(shape) + "_" + std::to_string(records);
  c.ScratchDir = o.WorkDir + "/scratch";
  c.RizodaTool = o.RizodaTool;
  return c;
}

// Registers one side of one workload as a benchmark of one iteration whose time is the one the
// child reported, not the fork or the untimed setup.
void RegisterSide(const std::string& name, const TWorkloadContext& ctx, std::size_t workload,
                  bool engine, bool report) {
  // Captures the context by value, since the benchmark runs after RegisterRound has returned.
  auto run = [ctx, workload, engine, report](benchmark::State& state) {
    const TWorkload& w = Workloads()[workload];
    TSideResult result;
    for (auto _ : state) {
      try {
        // Preparing the master and emptying the scratch directory happen in this process, untimed;
        // a throw skips the benchmark and keeps its text as the failure.
        EnsureMaster(ctx);
        fs::remove_all(ctx.ScratchDir);
        fs::create_directories(ctx.ScratchDir);
      } catch (const std::exception& e) {
        result.Failure = e.what();
        state.SkipWithError(result.Failure.c_str());
        break;
      }
      // The chosen side's function runs in a forked child and comes back as a TSideResult.
      result = RunInChild([&] { return (engine ? w.Engine : w.Sqlite)(ctx); });
      // The time is set before any skip, so a skipped run still carries the child's measured
      // seconds.
      state.SetIterationTime(result.Seconds);
      if (!result.Unavailable.empty()) {
        state.SkipWithError(("not available: " + result.Unavailable).c_str());
      } else if (!result.Failure.empty()) {
        state.SkipWithError(result.Failure.c_str());
      }
    }
    const double ops = static_cast<double>(w.Operations(ctx.Records));
    state.counters["ops"] = ops;
    // The divisor is at least 1, so a workload of 0 operations gives the total time in
    // microseconds instead of a division by zero.
    state.counters["per_op_us"] = result.Seconds * 1e6 / std::max(ops, 1.0);
    state.counters["peak_MiB"] = static_cast<double>(result.PeakKb) / 1024.0;
    // Warm-up runs measure but leave Results untouched.
    if (report) {
      // The engine side is registered just before the SQLite side, so the two vectors grow in step
      // per round.
      TCell& cell = Results()[{ShapeName(ctx.Shape), ctx.Records, workload}];
      (engine ? cell.Engine : cell.Sqlite).push_back(result);
    }
  };
  benchmark::RegisterBenchmark(name.c_str(), run)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

// Registers, for each table and each workload, the engine side then the SQLite side next to each
// other, so each pair runs one after the other; the "warmup/" prefix keeps warm-up names apart.
void RegisterRound(const TOptions& o, std::int64_t records, const std::string& prefix,
                   bool report) {
  for (TShape shape : o.Shapes) {
    const TWorkloadContext ctx = Context(o, shape, records);
    for (std::size_t w = 0; w < Workloads().size(); ++w) {
      const std::string base =
          prefix + ShapeName(shape) + "/" + std::to_string(records) + "/" + Workloads()[w].Name;
      RegisterSide(base + "/engine", ctx, w, true, report);
      RegisterSide(base + "/sqlite", ctx, w, false, report);
      if (report) {
        const TKey key{ShapeName(shape), records, w};
        // A linear search keeps one entry per key in Order() however many repetitions register it.
        if (std::find_if(Order().begin(), Order().end(), [&](const TKey& k) {
              return !(k < key) && !(key < k);
            }) == Order().end()) {
          Order().push_back(key);
        }
      }
    }
  }
}

}  // namespace
}  // namespace kvlbench

int main(int argc, char** argv) {
  using namespace kvlbench;
  // The suite's own flags must be removed before benchmark::Initialize, which refuses any it does
  // not know.
  const TOptions options = ParseOptions(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  // The warm-up round is registered first, so it runs before every reported round.
  if (options.WarmupRecords > 0) RegisterRound(options, options.WarmupRecords, "warmup/", false);
  for (int rep = 0; rep < options.Repetitions; ++rep) {
    // Each repetition registers the whole round again, giving each cell one result per repetition
    // for Median.
    for (std::int64_t records : options.Records) RegisterRound(options, records, "", true);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const bool sound = WriteResults(options);
  if (!options.Keep) {
    std::error_code ignored;
    // Removes the work directory unless --keep was given, ignoring errors; the results stay in
    // OutDir.
    fs::remove_all(options.WorkDir, ignored);
  }
  if (!sound) std::cerr << "kvl_bench_suite: a workload failed or the two sides disagreed\n";
  // Exits with 1 when any workload failed or the two sides disagreed.
  return sound ? 0 : 1;
}
