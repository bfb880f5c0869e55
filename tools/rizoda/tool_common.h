// What the tool's commands share: the context of one run (its output
// streams, its own session, the directory and table named), usage errors,
// and small parsing helpers. One run, one thread.
#pragma once

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/components/rizoda_session.h"
#include "engine/components/rizoda_table.h"

namespace rizoda::tool {

// A mistake in the command line (exit status 2).
class EUsage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TToolContext {
 public:
  TToolContext(std::ostream& out, std::ostream& err, std::string directory, std::string table);
  // Deactivates the run's session: every table is closed and written.
  ~TToolContext();
  // A table component on DIR/TABLE in the run's session.
  std::unique_ptr<TRIZODATable> MakeTable();
  // Closes everything now, so a failure to write shows.
  void Finish();

  std::ostream& Out;
  std::ostream& Err;
  std::string Directory;  // CP932
  std::string Table;      // CP932

 private:
  std::unique_ptr<TRIZODASession> FSession;
};

std::vector<std::string> Split(const std::string& text, char separator);
bool ParseInt(const std::string& text, int& value);

// The commands on records (rizoda_records.cpp).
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
