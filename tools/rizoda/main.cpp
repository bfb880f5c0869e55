#include <iostream>

#include "tools/rizoda/rizoda_tool.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  int code = rizoda::tool::RunRizoda(args, std::cin, std::cout, std::cerr);
  // Help and usage texts end here too: a failed write is a failure.
  std::cout.flush();
  if (!std::cout && code == rizoda::tool::kExitOk) {
    std::cerr << "rizoda: cannot write to the standard output\n";
    code = rizoda::tool::kExitError;
  }
  return code;
}
