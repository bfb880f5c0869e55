// Reading a CSV file back with an independent reader: Python's csv module,
// with the file decoded as CP932. Tests of the exports use it to show that
// every value comes back unchanged.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace kvltest {

using TCsvRows = std::vector<std::vector<std::string>>;

inline std::string HexToBytes(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// The rows of the CSV file `path` (UTF-8 path) as Python's csv.reader gives
// them, every value in UTF-8; nothing when python3 cannot be run.
inline std::optional<TCsvRows> ReadCsvWithPython(const std::string& path) {
  TempDir dir;
  const std::string script = dir.File("read.py");
  // Each value as the hex of its UTF-8 bytes, so nothing needs escaping on
  // the way back; every row ends with "|".
  WriteFileBytes(script,
                 "import csv, sys\n"
                 "with open(sys.argv[1], newline='', encoding='cp932') as f:\n"
                 "    for row in csv.reader(f):\n"
                 "        print(' '.join(v.encode('utf-8').hex() for v in row) + '|')\n");
  const std::string command = "python3 '" + script + "' '" + path + "' 2>/dev/null";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  if (::pclose(pipe) != 0) return std::nullopt;
  TCsvRows rows;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find("|\n", start);
    if (end == std::string::npos) break;
    const std::string line = out.substr(start, end - start);
    std::vector<std::string> row;
    std::size_t from = 0;
    while (true) {
      const std::size_t space = line.find(' ', from);
      row.push_back(HexToBytes(line.substr(from, space - from)));
      if (space == std::string::npos) break;
      from = space + 1;
    }
    rows.push_back(row);
    start = end + 2;
  }
  return rows;
}

}  // namespace kvltest
