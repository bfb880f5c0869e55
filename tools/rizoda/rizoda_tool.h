// The `rizoda` command-line tool: create, inspect, fill, export and check
// engine tables without the GUI, through the table component and the
// dataset layer.
//
//   rizoda create DIR TABLE NAME:KIND[:SIZE][:required] ... [--index SPEC]...
//   rizoda info   DIR TABLE
//   rizoda insert DIR TABLE NAME=VALUE ... [--truncate]
//   rizoda import DIR TABLE FILE|- [--format csv|jsonl] [--encoding cp932|utf-8]
//                 [--keep-autoinc] [--truncate] [--exclusive]
//   rizoda dump   DIR TABLE [--format csv|jsonl] [SELECT]
//   rizoda count  DIR TABLE [SELECT]
//   rizoda delete DIR TABLE [SELECT]
//   rizoda update DIR TABLE NAME=VALUE ... [SELECT] [--truncate]
//   rizoda empty  DIR TABLE
//   rizoda drop   DIR TABLE
//   rizoda verify DIR TABLE [--password TEXT]
//   rizoda repair DIR TABLE [--password TEXT]
//
// SELECT is --index NAME, --range LOW..HIGH and --filter EXPR with --nocase
// and --nopartial (the dataset's filter options case-insensitive and
// no-partial-compare). Options stand anywhere; "--" ends them.
//
// Arguments are UTF-8 (the terminal's), converted to CP932 for the engine;
// output texts are CP932 (CSV) or UTF-8 (JSON, messages). Values travel in
// the lossless text forms of value_text.h. Every write to `out` is checked.
// Exit status: 0 done, 1 an engine or data error (message on `err`), 2 a
// usage error.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace rizoda::tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;

// Runs the tool with `args` (without the program name); `in` is what
// "import DIR TABLE -" reads.
int RunRizoda(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
              std::ostream& err);
// The same reading the process's standard input.
int RunRizoda(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace rizoda::tool
