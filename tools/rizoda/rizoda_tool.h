// The `rizoda` command-line tool: create, inspect, fill, export and check
// engine tables without the GUI, through the table component and the
// dataset layer.
//
//   rizoda create DIR TABLE NAME:KIND[:SIZE][:required] ... [--index ...]
//   rizoda info   DIR TABLE
//   rizoda insert DIR TABLE NAME=VALUE ...
//   rizoda import DIR TABLE FILE.csv [--exclusive]
//   rizoda dump   DIR TABLE [--index NAME] [--range LOW..HIGH] [FILTER] [--format csv|jsonl]
//   rizoda count  DIR TABLE [--index NAME --range LOW..HIGH] [FILTER]
//   rizoda delete DIR TABLE [--index NAME --range LOW..HIGH] [FILTER]
//   rizoda update DIR TABLE [--index NAME --range LOW..HIGH] [FILTER] NAME=VALUE ...
//   rizoda empty  DIR TABLE
//   rizoda drop   DIR TABLE
//   rizoda verify DIR TABLE [--password TEXT]
//   rizoda repair DIR TABLE [--password TEXT]
//
// FILTER is --filter EXPR with --nocase and --nopartial (the dataset's filter
// options case-insensitive and no-partial-compare).
//
// Arguments are UTF-8 (the terminal's), converted to CP932 for the engine;
// output texts are CP932 (CSV) or UTF-8 (JSON, messages). Exit status: 0
// done, 1 an engine or data error (message on `err`), 2 a usage error.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace rizoda::tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;

// Runs the tool with `args` (without the program name).
int RunRizoda(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace rizoda::tool
