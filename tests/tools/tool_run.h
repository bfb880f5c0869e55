// The rizoda tool run in-process the way a test drives it: the arguments in,
// the exit status and everything written to standard output and standard
// error out, each as one string.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tools/rizoda/rizoda_tool.h"

namespace kvltest {

struct TRun {
  int Code;
  std::string Out, Err;
};

// `input` stands for the standard input; a test never reads the process's
// own, so that a command reading "-" cannot hang on a terminal.
inline TRun Rizoda(const std::vector<std::string>& args, const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out, err;
  const int code = rizoda::tool::RunRizoda(args, in, out, err);
  return {code, out.str(), err.str()};
}

inline TRun Rizoda(const std::vector<std::string>& args) {
  return Rizoda(args, std::string());
}

}  // namespace kvltest
