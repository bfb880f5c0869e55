#include "tools/rizoda/tool_common.h"

#include <atomic>
#include <charconv>

namespace rizoda::tool {

TToolContext::TToolContext(std::ostream& out, std::ostream& err, std::string directory,
                           std::string table)
    : Out(out), Err(err), Directory(std::move(directory)), Table(std::move(table)) {
  // Each run has a session of its own (runs in one process, as the tests
  // make them, do not share tables).
  static std::atomic<int> runs{0};
  FSession = std::make_unique<TRIZODASession>();
  FSession->SetSessionName("rizoda_" + std::to_string(++runs));
}

TToolContext::~TToolContext() {
  try {
    Finish();
  } catch (...) {
  }
}

void TToolContext::Finish() {
  if (FSession) FSession->SetActive(false);
}

std::unique_ptr<TRIZODATable> TToolContext::MakeTable() {
  auto table = std::make_unique<TRIZODATable>();
  table->SetSessionName(FSession->SessionName());
  table->SetDatabaseName(Directory);
  table->SetTableName(Table);
  return table;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

bool ParseInt(const std::string& text, int& value) {
  const char* end = text.data() + text.size();
  auto result = std::from_chars(text.data(), end, value);
  return result.ec == std::errc() && result.ptr == end && !text.empty();
}

}  // namespace rizoda::tool
