// Stands in for the maker's updater in tests: writes its arguments, one
// "[arg]" line each, to the file named by $KVL_UPDATER_LOG. The file is
// written under a temporary name and renamed, so a reader sees all or nothing.
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* log = std::getenv("KVL_UPDATER_LOG");
  if (log == nullptr) return 2;
  const std::string tmp = std::string(log) + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "w");
  if (f == nullptr) return 1;
  for (int i = 1; i < argc; ++i) std::fprintf(f, "[%s]\n", argv[i]);
  if (std::fclose(f) != 0) return 1;
  return std::rename(tmp.c_str(), log) == 0 ? 0 : 1;
}
