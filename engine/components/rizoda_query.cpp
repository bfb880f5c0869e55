/*
 * Provides case-insensitive parameter lookup, a scanner that collects parameter names from CP932
 * SQL text, and a query component that keeps statement lines but cannot run them. SetSQL stores
 * the lines and then, if ParamCheck is on, rebuilds FParams from ParseParamNames. Entries whose
 * names are still used keep their type and value; the rest are dropped. ExecSQL and CreateHandle
 * both go through RaiseUnavailable, which always raises, so the component never opens.
 */
#include "engine/components/rizoda_query.h"

#include <algorithm>

#include "base/database_error.h"
#include "dataset/text_utils.h"
#include "base/engine_error.h"
#include "engine/components/component_messages.h"
#include "platform/cp932.h"

namespace rizoda {

using namespace dataset;

// ---- Parameters ---------------------------------------------------------------------------

TParam* TParams::FindParam(std::string_view name) {
  // Scans in list order and returns the first match; "id" finds a parameter named "ID".
  for (TParam& p : FItems)
    if (platform::SameTextAscii(p.Name, name)) return &p;
  return nullptr;
}

TParam& TParams::ParamByName(std::string_view name) {
  TParam* p = FindParam(name);
  // DatabaseError raises here, so the dereference below is reached only with a match.
  if (!p) DatabaseError(FormatMessage(msg::kParamNotFound, name));
  return *p;
}

TParam& TParams::CreateParam(const std::string& name, TFieldType type) {
  // An existing entry keeps its spelling and value; only its type is replaced, and no duplicate is
  // appended.
  TParam* p = FindParam(name);
  if (!p) {
    FItems.push_back(TParam{name, type, {}});
    return FItems.back();
  }
  p->DataType = type;
  return *p;
}

namespace {

// Covers ASCII bytes only; NameEnd handles double-byte characters itself.
bool IsNameByte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// The end of the name starting at `i` (ASCII letters, digits, "_" and
// double-byte characters).
std::size_t NameEnd(std::string_view sql, std::size_t i) {
  while (i < sql.size()) {
    const auto c = static_cast<unsigned char>(sql[i]);
    // A lead byte that is the last byte of the text has no trail, so it ends the name instead of
    // being consumed.
    if (platform::IsLeadByte(c) && i + 1 < sql.size()) {
      i += 2;
    } else if (IsNameByte(c)) {
      ++i;
    } else {
      break;
    }
  }
  return i;
}

}  // namespace

std::vector<std::string> ParseParamNames(std::string_view sql) {
  std::vector<std::string> names;
  // Empty names are ignored, and repeats are dropped without regard to ASCII case. For "a=:ID and
  // b=:id and c='x:y' and d::int" the result is just ["ID"].
  const auto add = [&names](std::string name) {
    if (name.empty()) return;
    const bool seen = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
      return platform::SameTextAscii(n, name);
    });
    if (!seen) names.push_back(std::move(name));
  };
  std::size_t i = 0;
  while (i < sql.size()) {
    const auto c = static_cast<unsigned char>(sql[i]);
    if (platform::IsLeadByte(c)) {
      // Skipping the trail byte with its lead keeps a trail equal to ':' or a quote from being
      // read on its own.
      i += 2;
    } else if (c == '\'' || c == '"') {
      // A quoted text or identifier: its colons are no parameters. Quote
      // bytes are below 0x40 and never the trail byte of a character.
      const std::size_t close = platform::FindSingleByte(sql, static_cast<char>(c), i + 1);
      // An unterminated quote swallows the rest of the text, so no later colon counts.
      i = close == std::string_view::npos ? sql.size() : close + 1;
    } else if (c == ':' && i + 1 < sql.size() && sql[i + 1] == ':') {
      i += 2;
    } else if (c == ':' && i + 1 < sql.size() && sql[i + 1] == '"') {
      // :"a name" names a parameter with characters a plain name cannot hold.
      const std::size_t close = platform::FindSingleByte(sql, '"', i + 2);
      // An unterminated :" takes the rest of the text as the name, and i then passes the end,
      // which stops the loop. An empty :"" adds nothing.
      const std::size_t end = close == std::string_view::npos ? sql.size() : close;
      add(std::string(sql.substr(i + 2, end - i - 2)));
      i = end + 1;
    } else if (c == ':') {
      const std::size_t end = NameEnd(sql, i + 1);
      add(std::string(sql.substr(i + 1, end - i - 1)));
      // NameEnd never returns less than i + 1, so a bare ':' yields an empty name, which is
      // skipped, and the scan moves one byte on.
      i = std::max(end, i + 1);
    } else {
      ++i;
    }
  }
  return names;
}

// ---- The query component ------------------------------------------------------------------

TRIZODAQuery::TRIZODAQuery(TComponent* owner) : TRIZODADBDataSet(owner) {}

TRIZODAQuery::~TRIZODAQuery() {
  SetDestroying();
  // Close may raise, and nothing may escape a destructor, so any error is dropped.
  try {
    Close();
  } catch (...) {
  }
}

void TRIZODAQuery::SetSQL(std::vector<std::string> lines) {
  CheckInactive();
  FSQL = std::move(lines);
  // With ParamCheck off, FParams is left untouched even if it no longer matches the new text.
  if (!ParamCheck) return;
  // Parameters still named keep their declared type and value.
  std::vector<TParam> params;
  // The list is rebuilt in order of first use. With old [A, B] and new text using :B then :C, the
  // result is [B (kept), C (ftUnknown)].
  for (std::string& name : ParseParamNames(SQLText())) {
    const TParam* old = FParams.FindParam(name);
    params.push_back(old ? *old : TParam{std::move(name), ftUnknown, {}});
  }
  FParams.FItems = std::move(params);
}

std::string TRIZODAQuery::SQLText() const {
  std::string text;
  // Every line, the last included, gets a '\n'; no lines give "".
  for (const std::string& line : FSQL) {
    text += line;
    text += '\n';
  }
  return text;
}

void TRIZODAQuery::RaiseUnavailable() const {
  const std::string text = SQLText();
  // Empty text also counts as blank, since all_of over an empty range is true.
  const bool blank = std::all_of(text.begin(), text.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
  });
  if (blank) DatabaseError(msg::kNoSqlStatement);
  DatabaseError(FormatMessage(msg::kQueryEngineMissing, Name()));
}

void TRIZODAQuery::ExecSQL() {
  // Always raises; FSQL, FParams and the state are left unchanged.
  RaiseUnavailable();
}

TDataCursor* TRIZODAQuery::CreateHandle() {
  // Never returns: RaiseUnavailable is [[noreturn]].
  RaiseUnavailable();
}

}  // namespace rizoda
