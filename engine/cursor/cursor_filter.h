// `TFilter`: one filter of a cursor — an expression over the record's fields
// or a callback that restricts the records the cursor shows — and the set of
// records that passes it.
//
// A filter belongs to the cursor that made it (TDataCursor::AddFilter) and
// lives until it is dropped or the cursor closes. Only active filters restrict
// the cursor. An expression filter keeps the tree as checked (to re-create
// the filter on a clone) and the tree prepared for evaluation, annotated by
// the analysis: per node an optimisation level (0 none, 1 partial, 2 full: an
// index answers the term), an estimated number of matching keys and a cost
// (keys times key length), -1 where unknown. AND chains are reordered so that
// the cheapest term is evaluated first.
//
// Evaluation over a bitmap keeps exactly the records of the bitmap that pass:
// a term comparing an indexed field with a constant is answered from a key
// range of that index (or its complement when it covers more than half of the
// table), a text search from the Sys Text keys of its words, everything else
// by reading the candidate records and testing them (the record loop). A read
// that finds the table changed by another program raises TFilterRestart; the
// cursor then builds all its bitmaps again from the beginning.
//
// Not thread-safe: used through its cursor only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/expr/exp_evaluate.h"
#include "engine/expr/exp_sources.h"
#include "engine/expr/text_words.h"
#include "engine/index/records_bitmap.h"

namespace rizoda {

// Raised inside a bitmap build when a read found that another program changed
// the table: the build starts again from the beginning.
struct TFilterRestart {};

// A bound of a key range in index order: open (the first or last key of the
// index), or a key taken with or without the keys equal to it.
struct TKeyBound {
  enum class TKind : std::uint8_t { kOpen, kInclusive, kExclusive };
  TKind Kind = TKind::kOpen;
  std::array<std::uint8_t, kMaxKeySize> Key{};
};

// A term of the expression that an index answers, as key ranges of one index
// slot: the union of `Ranges`, inverted (within the candidates) when
// `Invert`. A text search instead gives its field and search words.
struct TIndexTerm {
  int Slot = -1;
  std::vector<std::pair<TKeyBound, TKeyBound>> Ranges;
  bool Invert = false;
  bool TextSearch = false;
  std::uint16_t TextField = 0;
  std::vector<std::string> Words;
};

// Resolves the column names of a filter expression against the fields of an
// open cursor's table (names compared case-insensitively) and tells which
// fields belong to its text index. Keeps a reference to the cursor.
class TCursorColumnResolver : public TExpColumnResolver {
 public:
  explicit TCursorColumnResolver(const TDataCursor& cursor) : FCursor(cursor) {}
  bool ResolveColumn(std::string_view table, std::string_view name,
                     TExpColumnInfo& info) const override;
  bool InTextIndex(int field_no) const override;

 private:
  const TDataCursor& FCursor;
};

class TFilter {
 public:
  // A filter of `owner` from `definition`: an expression filter is parsed,
  // checked, prepared and analysed at once (10051 for a text that does not
  // parse, is not boolean, or neither text, tree nor callback).
  TFilter(TDataCursor& owner, TFilterDefinition definition);
  ~TFilter();
  TFilter(const TFilter&) = delete;
  TFilter& operator=(const TFilter&) = delete;

  TDataCursor& Owner() const { return FOwner; }
  // The definition as given; an expression given as a tree keeps the checked
  // tree in Token (for clones).
  const TFilterDefinition& Definition() const { return FDefinition; }
  bool IsCallback() const { return static_cast<bool>(FDefinition.Callback); }
  // Callback filters are always dependent.
  bool Dependent() const { return FDefinition.Dependent || IsCallback(); }
  bool Active() const { return FActive; }
  void SetActive(bool active) { FActive = active; }
  // Optimisation level of the expression's root: 0 none, 1 partial, 2 full.
  int Level() const { return FLevel; }
  // The prepared tree (expression filters), for tests and diagnostics.
  const TExpToken* Tree() const { return FTree.get(); }
  // The records that pass the filter (within the range and active records).
  TRecordsBitmap& Bitmap() { return *FBitmap; }
  const TRecordsBitmap& Bitmap() const { return *FBitmap; }

  // Replaces the expression by `token` (a checked tree, as ParseFilterText
  // returns), prepared and analysed anew. 10051 when it is not boolean.
  void ReplaceExpression(TExpTokenPtr token);

  // Clears the members of `bitmap` that do not pass. TFilterRestart when a
  // read found the table changed; read and page errors propagate.
  void Evaluate(TRecordsBitmap& bitmap);
  // Whether the record image `record` (record number `record_no`) passes.
  bool Test(const std::uint8_t* record, std::int32_t record_no);
  // When the whole expression is one key range of an index holding few keys
  // beside the table's `slots` (an equality on a selective index): true,
  // with the records of those keys in `records` (index order; empty when no
  // key matches). False, nothing changed, for any other filter. Such a
  // filter's set is built from the list, with no pass over every slot.
  // TFilterRestart when the index changed while it was read.
  bool ListFewRecords(std::int32_t slots, std::vector<std::int32_t>& records);

  // Records read and tested by the record loop since the filter was made
  // (a statistic for tests and tuning).
  std::int64_t RecordsTested() const { return FRecordsTested; }
  // Force the record loop for every term (tests compare both paths).
  void SetIndexesDisabled(bool disabled) { FIndexesDisabled = disabled; }

 private:
  class TRecordSource;

  // filter.cpp: compilation and analysis.
  void Compile(TExpTokenPtr checked);
  void Analyse(TExpToken& node);
  void AnalyseTerm(TExpToken& node);
  void Reorder(TExpToken& node);
  std::int64_t EstimateKeys(const TIndexTerm& term);
  int KeyLengthOf(int slot);

  // filter_terms.cpp: the index description of a term.
  bool DescribeTerm(const TExpToken& node, TIndexTerm& term);
  bool DescribeComparison(const TExpToken& node, TIndexTerm& term);
  bool DescribePredicate(const TExpToken& node, TIndexTerm& term);
  bool DescribeTextSearch(const TExpToken& node, TIndexTerm& term);
  int FindIndex(int field_no, bool string_field, bool case_insensitive) const;
  const TKeyContext& Keys(int slot);
  bool EncodePrefix(int slot, const TExpValue* value, const TExpType& type, std::size_t chars,
                    std::array<std::uint8_t, kMaxKeySize>& prefix, std::size_t& length);
  void PadIndexOrder(const TKeyContext& keys, std::uint8_t* key, std::size_t given,
                     bool high) const;

  // filter_bitmaps.cpp: evaluation.
  void EvaluateNode(TExpToken& node, TRecordsBitmap& bitmap);
  bool UseIndex(const TExpToken& node, const TRecordsBitmap& bitmap) const;
  void EvaluateByIndex(const TExpToken& node, TRecordsBitmap& bitmap);
  bool CollectFewKeys(const TIndexTerm& term, TRecordsBitmap& bitmap);
  bool FewKeyRecords(const TIndexTerm& term, std::int32_t slots,
                     std::vector<std::int32_t>& records);
  bool MergeAndRanges(const TExpToken& node, TIndexTerm& term);
  void EvaluateTerm(const TIndexTerm& term, TRecordsBitmap& bitmap);
  void CollectTerm(const TIndexTerm& term, TRecordsBitmap& result);
  void CollectRange(const TKeyContext& keys, const TKeyBound& low, const TKeyBound& high,
                    TRecordsBitmap& result, TRecordsBitmap& scratch);
  void CollectText(const TIndexTerm& term, TRecordsBitmap& result);
  void RecordLoop(TExpToken* node, TRecordsBitmap& bitmap);
  bool TestImage(TExpToken* node, const std::uint8_t* record, std::int32_t record_no);

  TDataCursor& FOwner;
  TFilterDefinition FDefinition;
  TExpTokenPtr FTree;  // prepared for evaluation
  std::unique_ptr<TExpTextWords> FWords;
  std::unique_ptr<TExpEvaluator> FEvaluator;
  std::unique_ptr<TRecordSource> FSource;
  std::array<std::unique_ptr<TKeyContext>, kSysTextSlot + 1> FKeys;
  TDescentPath FPath;
  TPooledBitmap FBitmap;  // a spare's buffer: filters come and go often
  std::vector<std::uint8_t> FScratchRecord;  // constants made into keys
  std::vector<std::uint8_t> FLoopRecord;     // a record with computed fields
  std::vector<std::uint8_t> FScan;           // the record loop's run of slots
  // The record loop reads runs of up to this many bytes of slots at a time.
  static constexpr std::size_t kScanBytes = 64 * 1024;
  bool FActive = false;
  int FLevel = 0;
  bool FIndexesDisabled = false;
  std::int64_t FRecordsTested = 0;
};

}  // namespace rizoda
