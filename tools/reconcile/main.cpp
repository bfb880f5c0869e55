// kvlchk-reconcile: the stocktake report from the command line
// (reconcile_tool.h).
#include <iostream>
#include <string>
#include <vector>

#include "tools/reconcile/reconcile_tool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return kvlchk::reconcile::Run(args, std::cout, std::cerr);
}
