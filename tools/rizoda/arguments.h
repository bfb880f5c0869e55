// `TArguments`: one command line of the tool, split into options and
// positional arguments the way `git` and `sqlite3` read theirs.
//
// Options may stand anywhere among the positional arguments. "--name value"
// and "--name=value" both give an option its value; an option without a
// value is a flag. "--" ends the options: everything after it is positional,
// even when it begins with "-". A lone "-" is positional (standard input or
// output by convention). "-h" is "--help". An option that is not declared,
// a flag given a value and a valued option without one are usage errors.
//
// Texts stay as given (UTF-8, the terminal's). One thread.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace rizoda::tool {

struct TOptionSpec {
  const char* Name;  // without the leading "--"
  bool TakesValue;
  bool Repeatable = false;
};

class TArguments {
 public:
  // Splits `args`; raises EUsage (tool_common.h) for the mistakes above.
  TArguments(const std::vector<std::string>& args, const std::vector<TOptionSpec>& specs);

  bool Has(const std::string& name) const { return FValues.count(name) != 0; }
  // The value of a valued option (the last, when repeated), or `fallback`.
  std::string Value(const std::string& name, const std::string& fallback = {}) const;
  // Every value of a repeatable option, in command-line order.
  std::vector<std::string> Values(const std::string& name) const;
  const std::vector<std::string>& Positional() const { return FPositional; }
  bool HelpAsked() const { return FHelp; }

 private:
  std::map<std::string, std::vector<std::string>> FValues;
  std::vector<std::string> FPositional;
  bool FHelp = false;
};

}  // namespace rizoda::tool
