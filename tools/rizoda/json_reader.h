// Reads one line of JSON lines as `dump --format jsonl` writes them: a flat
// object whose members are strings, numbers, true, false or null.
//
// Strings are decoded (escapes, \u with surrogate pairs) and stay UTF-8;
// numbers keep their text; true and false become "True" and "False", the
// tool's boolean texts; null is an absent value. Nested objects and arrays,
// duplicate names and anything after the closing brace are errors.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rizoda::tool {

class EJsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using TJsonMembers = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The members of the object on `line`, in their order. Raises EJsonError
// saying what is wrong and at which column (1-based).
TJsonMembers ReadJsonObject(std::string_view line);

}  // namespace rizoda::tool
