#include "tools/rizoda/arguments.h"

#include "tools/rizoda/tool_common.h"

namespace rizoda::tool {

// Walks the arguments once, sorting each into positional arguments, the help flag or the values of
// a declared option; Has, Value and Values then read only what the constructor stored.
TArguments::TArguments(const std::vector<std::string>& args,
                       const std::vector<TOptionSpec>& specs) {
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An empty argument and a lone "-" are positional, as is everything after "--".
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      FPositional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      FHelp = true;
      continue;
    }
    // Single-dash options other than "-h" are rejected, for example "-x".
    if (arg.rfind("--", 0) != 0) throw EUsage("unknown option '" + arg + "'");
    const std::size_t eq = arg.find('=');
    // The name ends at the first '=': "--to=a=b" gives name "to" and value "a=b".
    const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    const TOptionSpec* spec = nullptr;
    for (const TOptionSpec& s : specs)
      if (name == s.Name) spec = &s;
    if (!spec) throw EUsage("unknown option '--" + name + "'");
    std::string value;
    if (spec->TakesValue) {
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
      } else if (i + 1 < args.size()) {
        // The next argument is taken as the value even when it begins with "-".
        value = args[++i];
      } else {
        throw EUsage("--" + name + " needs a value");
      }
    } else if (eq != std::string::npos) {
      throw EUsage("--" + name + " takes no value");
    }
    // Flags store an empty string, which is what makes Has report them.
    std::vector<std::string>& values = FValues[name];
    if (!values.empty() && !spec->Repeatable)
      throw EUsage("--" + name + " is given more than once");
    values.push_back(std::move(value));
  }
}

std::string TArguments::Value(const std::string& name, const std::string& fallback) const {
  const auto found = FValues.find(name);
  return found == FValues.end() ? fallback : found->second.back();
}

std::vector<std::string> TArguments::Values(const std::string& name) const {
  const auto found = FValues.find(name);
  return found == FValues.end() ? std::vector<std::string>{} : found->second;
}

}  // namespace rizoda::tool
