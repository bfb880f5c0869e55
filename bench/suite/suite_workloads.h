// The suite's workloads: each one done by the engine and by SQLite on the
// same rows, in the same order, with the same checks of the results.
//
// A side is a function run in a process of its own (suite_process.h). It
// prepares untimed (opens the prepared table, runs the operations once to
// warm the caches where they only read), times the operations and returns
// a check value (a record count, a sum of keys) that must equal the other
// side's, so that a fast wrong answer cannot pass as a result.
//
// The size of a workload is the size of the table it works on. Changes
// committed one by one (single inserts, delete and insert again, two
// programs) are timed on at most 100,000 records of it, so that a run at a
// million records takes minutes; the bulk insert fills the whole table.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bench/suite/suite_process.h"
#include "bench/suite/suite_tables.h"

namespace kvlbench {

// Where and on what a side runs.
struct TWorkloadContext {
  TShape Shape = TShape::Chk;
  std::int64_t Records = 0;
  // The prepared table of this shape and size: the engine's files and
  // SQLite's "sqlite.db", filled with rows 1..Records (read, or copied by
  // the workloads that change it).
  std::string MasterDir;
  // An empty directory for the side's own tables and files.
  std::string ScratchDir;
  // The rizoda tool and SQLite's shell.
  std::string RizodaTool;
  std::string SqliteShell = "sqlite3";
};

struct TWorkload {
  // Short name ("lookup") and what is timed.
  std::string Name;
  std::string Title;
  // The ratio engine/SQLite to stay at or below.
  double Target = 1.0;
  // Operations timed at `records` (for the per-operation figure).
  std::function<std::int64_t(std::int64_t records)> Operations;
  std::function<TSideResult(const TWorkloadContext&)> Engine;
  std::function<TSideResult(const TWorkloadContext&)> Sqlite;
};

// Every workload, in the order the suite runs them.
const std::vector<TWorkload>& Workloads();

// Builds the prepared table of `context` in MasterDir when it is not there
// yet (both databases, rows 1..Records, each written in one transaction).
void EnsureMaster(const TWorkloadContext& context);

}  // namespace kvlbench
