#include <iostream>

#include "tools/rizoda/rizoda_tool.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  const int code = rizoda::tool::RunRizoda(args, std::cout, std::cerr);
  std::cout.flush();
  return code;
}
