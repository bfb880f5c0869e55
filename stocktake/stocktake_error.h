// The one failure of the stocktake report: a table that cannot be read or
// written as the report needs (missing, locked by another program, damaged,
// without a field the report reads), a file that cannot be written. The
// message is CP932, as every text of this system, and names the table or
// file; the engine's own message follows where there is one.
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

namespace stocktake {

class EStocktake : public std::runtime_error {
 public:
  enum TKind : std::uint8_t { Missing, Locked, Damaged, Failed };
  EStocktake(TKind kind, const std::string& message) : std::runtime_error(message), Kind(kind) {}
  TKind Kind;
};

// Raises EStocktake for the failure `e` met on table `table` (ASCII name)
// in directory `directory` (CP932): the engine's codes sorted into missing,
// locked and damaged, anything else as a plain failure.
[[noreturn]] void RaiseTableError(const char* table, const std::string& directory,
                                  const std::exception& e);

// Raises EStocktake: the table `table` in `directory` has no field `field`.
[[noreturn]] void RaiseMissingField(const char* table, const std::string& directory,
                                    const char* field);

}  // namespace stocktake
