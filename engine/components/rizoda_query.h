// `TRIZODAQuery`: a dataset declared by its SQL statement, bound to a session
// and a database like a table component. This build has no SQL query engine:
// a query component keeps its statement lines, its parameters and its
// settings so that the programs sharing a data module's declarations see the
// same description, but opening or executing one fails with a clear message
// and leaves the component closed. Persistent fields may be declared on it as
// on any dataset.
//
// Parameters. Setting the statement collects the parameter names it uses
// (":NAME", outside quoted texts and quoted identifiers; "::" stands for a
// literal colon), in order of first use; a parameter that was already there
// keeps its declared type and value.
//
// Ownership and threads: a component like the table component; used from one
// thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dataset/db_types.h"
#include "engine/components/rizoda_table.h"

namespace rizoda {

// One parameter of a statement: its name, the declared type (ftUnknown when
// none is declared) and the value (null until assigned).
struct TParam {
  std::string Name;
  dataset::TFieldType DataType = dataset::ftUnknown;
  dataset::TVariant Value;
};

// A statement's parameters in order. Names compare without regard to ASCII
// case.
class TParams {
 public:
  int Count() const { return static_cast<int>(FItems.size()); }
  TParam& operator[](int index) { return FItems.at(static_cast<std::size_t>(index)); }
  const TParam& operator[](int index) const { return FItems.at(static_cast<std::size_t>(index)); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }
  // The parameter named `name`, or nullptr.
  TParam* FindParam(std::string_view name);
  // As FindParam; raises "Parameter '%s' not found." when there is none.
  TParam& ParamByName(std::string_view name);
  // Adds a parameter (or returns the one of that name, giving it `type`).
  TParam& CreateParam(const std::string& name, dataset::TFieldType type);
  void Clear() { FItems.clear(); }

 private:
  friend class TRIZODAQuery;
  std::vector<TParam> FItems;
};

// The parameter names `sql` uses, in order of first use, without repeats.
// `sql` is CP932: a double-byte character never ends a name early nor starts
// a quote.
std::vector<std::string> ParseParamNames(std::string_view sql);

class TRIZODAQuery : public TRIZODADBDataSet {
 public:
  explicit TRIZODAQuery(dataset::TComponent* owner = nullptr);
  ~TRIZODAQuery() override;
  const char* ClassName() const override { return "TRIZODAQuery"; }

  const char* EngineVersion() const { return kEngineVersion; }
  void SetEngineVersion(std::string_view) {}

  // The statement, one entry per line as declared.
  const std::vector<std::string>& SQL() const { return FSQL; }
  // Replaces the statement (the query must be closed) and collects its
  // parameters when ParamCheck is on.
  void SetSQL(std::vector<std::string> lines);
  // The lines joined with line feeds.
  std::string SQLText() const;
  bool ParamCheck = true;
  TParams& Params() { return FParams; }
  const TParams& Params() const { return FParams; }
  TParam& ParamByName(std::string_view name) { return FParams.ParamByName(name); }
  // Rows a result may have at most; -1 means no limit.
  int MaxRowCount = -1;

  // Runs a statement that returns no rows. Raises "No SQL statement
  // available" for an empty statement, otherwise the message that the query
  // engine is not available; nothing is changed.
  void ExecSQL();

 protected:
  // Open: as ExecSQL; the component stays closed.
  TDataCursor* CreateHandle() override;
  void DestroyHandle() override {}

 private:
  [[noreturn]] void RaiseUnavailable() const;

  std::vector<std::string> FSQL;
  TParams FParams;
};

}  // namespace rizoda
