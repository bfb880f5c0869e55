// The kvlchk-reconcile program: the stocktake report for scripts. The run is
// a function over its arguments and output streams, so tests drive it
// in-process; main.cpp passes the process's own.
//
//   kvlchk-reconcile --library DIR [--check DIR] [--csv FILE] [--mark]
//
// Prints one line per category, "<category> <count>", UTF-8, all seven in
// the report's order; --csv writes the rows of every category but 確認済
// (CP932, CR LF); --mark sets BOOK's tenkenF after the report. Exit status
// 0 on success, 1 on a data error (message on the error stream), 2 on a
// usage error. One run, one thread.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace kvlchk::reconcile {

inline constexpr int kExitOk = 0;
inline constexpr int kExitData = 1;
inline constexpr int kExitUsage = 2;

// `args` without the program name.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace kvlchk::reconcile
