// What the tool's commands share: the context of one run (its output
// streams, its parsed command line, its own session, the directory and table
// named), the kinds of failure and their exit statuses, and small helpers.
// One run, one thread.
#pragma once

#include <istream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/components/rizoda_session.h"
#include "engine/components/rizoda_table.h"
#include "tools/rizoda/arguments.h"

namespace rizoda::tool {

// A mistake in the command line (exit status 2); the message is UTF-8.
class EUsage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure the tool words itself (exit status 1); the message is UTF-8.
// Failures of the engine and the dataset layer keep their own type (their
// texts are CP932).
class EToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The text of a failure in UTF-8: the tool's own are UTF-8 already, those
// of the engine and the dataset layer CP932.
std::string FailureText(const std::exception& e);

class TToolContext {
 public:
  TToolContext(std::istream& in, std::ostream& out, std::ostream& err, const TArguments& args,
               std::string directory, std::string table);
  // Deactivates the run's session: every table is closed and written.
  ~TToolContext();
  // A table component on DIR/TABLE in the run's session.
  std::unique_ptr<TRIZODATable> MakeTable();
  // Closes everything now, so a failure to write shows.
  void Finish();
  // Raises EToolError when a write to `Out` failed (a full disk, a closed
  // pipe); flushes first when `flush` is set.
  void CheckOut(bool flush = false);

  std::istream& In;
  std::ostream& Out;
  std::ostream& Err;
  const TArguments& Args;
  std::string Directory;  // CP932
  std::string Table;      // CP932

 private:
  std::unique_ptr<TRIZODASession> FSession;
};

std::vector<std::string> Split(const std::string& text, char separator);
bool ParseInt(const std::string& text, int& value);
// `utf8` (a command-line argument) in CP932; a character without a CP932
// form, or bytes that are not UTF-8, raise EUsage naming `what`.
std::string ArgToCp932(const std::string& utf8, const std::string& what);
// The UTF-8 character starting at byte `at` of `utf8` (for messages).
std::string Utf8CharAt(const std::string& utf8, std::size_t at);

// The commands on records (rizoda_records.cpp). `rest` holds the positional
// arguments after DIR and TABLE; the options are in ctx.Args.
int Insert(TToolContext& ctx, const std::vector<std::string>& rest);
int Import(TToolContext& ctx, const std::vector<std::string>& rest);
int Dump(TToolContext& ctx, const std::vector<std::string>& rest);
int Count(TToolContext& ctx, const std::vector<std::string>& rest);
int Delete(TToolContext& ctx, const std::vector<std::string>& rest);
int Update(TToolContext& ctx, const std::vector<std::string>& rest);

// The check and mend of a table (rizoda_check.cpp).
int Verify(TToolContext& ctx, const std::vector<std::string>& rest);
int Repair(TToolContext& ctx, const std::vector<std::string>& rest);

}  // namespace rizoda::tool
