#include "tools/rizoda/tool_common.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "engine/table/data_session.h"
#include "platform/cp932.h"
#include "tools/rizoda/value_text.h"

namespace rizoda::tool {

namespace {
constexpr std::int32_t kToolIndexCacheBytes = 4 << 20;
}  // namespace

std::string FailureText(const std::exception& e) {
  const bool own = dynamic_cast<const EValueText*>(&e) || dynamic_cast<const EToolError*>(&e);
  return own ? std::string(e.what()) : platform::Cp932ToUtf8(e.what());
}

TToolContext::TToolContext(std::istream& in, std::ostream& out, std::ostream& err,
                           const TArguments& args, std::string directory, std::string table)
    : In(in),
      Out(out),
      Err(err),
      Args(args),
      Directory(std::move(directory)),
      Table(std::move(table)) {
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

void TToolContext::CheckOut(bool flush) {
  errno = 0;
  if (flush) Out.flush();
  if (Out) return;
  const int error = errno;
  throw EToolError(std::string("cannot write to the standard output") +
                   (error ? std::string(": ") + std::strerror(error) : std::string()) +
                   " (the output is incomplete)");
}

std::unique_ptr<TRIZODATable> TToolContext::MakeTable() {
  if (!FSession->Active()) {
    FSession->SetActive(true);
    // The tool works through whole tables: its index cache gets 4 MiB where
    // a program's session keeps 16 KiB, so that changes committed record by
    // record do not read the pages of every index's path again for each
    // record. The record cache stays as it is: the tool's walks go through
    // the records once, and caching them all only costs their memory.
    FSession->EngineSession()->Settings().IndexBufferBytes = kToolIndexCacheBytes;
  }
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

std::string Utf8CharAt(const std::string& utf8, std::size_t at) {
  if (at >= utf8.size()) return {};
  const auto lead = static_cast<unsigned char>(utf8[at]);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  const std::string piece = utf8.substr(at, length);
  bool valid = lead >= 0xC0 && piece.size() == length;
  for (std::size_t i = 1; valid && i < piece.size(); ++i)
    valid = (static_cast<unsigned char>(piece[i]) & 0xC0) == 0x80;
  if (valid) return piece;
  // A byte that does not begin a UTF-8 character is shown by its value.
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\x%02X", lead);
  return buffer;
}

std::string ArgToCp932(const std::string& utf8, const std::string& what) {
  std::string out;
  std::size_t bad_at;
  if (platform::TryUtf8ToCp932(utf8, out, bad_at)) return out;
  throw EUsage(what + ": '" + Utf8CharAt(utf8, bad_at) + "' at byte " + std::to_string(bad_at + 1) +
               " has no CP932 form (tables hold CP932 text)");
}

}  // namespace rizoda::tool
