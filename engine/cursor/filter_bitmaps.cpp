// TFilter: evaluation of a filter over a bitmap of candidate records — by
// index key ranges where the analysis found an index for a term, by the
// Sys Text keys for a text search, and by the record loop elsewhere.
//
// EvaluateNode(node, bitmap) keeps exactly the members of `bitmap` that pass
// `node`:
//   constant     true keeps them all, false none
//   index term   bitmap AND (the records of the term's key ranges; their
//                complement when the term is inverted)
//   NOT          bitmap AND NOT (the operand over a copy)
//   AND          the left operand (the cheapest term: the analysis put it
//                there), then the right one over what is left
//   OR           the union of both operands, each over a copy (only when
//                both are fully optimised; otherwise the record loop)
//   level 0      the record loop: each member is read and tested
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "base/engine_error.h"
#include "engine/cursor/cursor_filter.h"

namespace rizoda {
namespace {

// A key range of an index resolved to the keys that really stand at its two
// ends (inclusive), with the number of keys between them when the index keeps
// counts, and the keys just outside it for collecting the complement.
struct TResolvedRange {
  bool Empty = true;
  std::array<std::uint8_t, kMaxKeySize> Low{};
  std::array<std::uint8_t, kMaxKeySize> High{};
  std::int64_t Count = -1;
  bool HasBefore = false;
  bool HasAfter = false;
  std::array<std::uint8_t, kMaxKeySize> Before{};
  std::array<std::uint8_t, kMaxKeySize> After{};
};

void Step(TBTree& tree, TLeafPosition& at, bool forward, bool& moved) {
  const TStep s = forward ? tree.StepForward(at) : tree.StepBackward(at);
  if (s == TStep::kRestart) throw TFilterRestart{};
  moved = s == TStep::kMoved;
}

TLeafPosition FirstOf(TBTree& tree, const TKeyBound& b) {
  switch (b.Kind) {
    case TKeyBound::TKind::kOpen:
      return tree.First();
    case TKeyBound::TKind::kInclusive:
      return tree.SeekFirstNotBelow(b.Key.data());
    default: {
      TLeafPosition at = tree.SeekLastNotAbove(b.Key.data());
      if (!at) return tree.First();
      bool moved = false;
      Step(tree, at, true, moved);
      return moved ? std::move(at) : TLeafPosition{};
    }
  }
}

TLeafPosition LastOf(TBTree& tree, const TKeyBound& b) {
  switch (b.Kind) {
    case TKeyBound::TKind::kOpen:
      return tree.Last();
    case TKeyBound::TKind::kInclusive:
      return tree.SeekLastNotAbove(b.Key.data());
    default: {
      TLeafPosition at = tree.SeekFirstNotBelow(b.Key.data());
      if (!at) return tree.Last();
      bool moved = false;
      Step(tree, at, false, moved);
      return moved ? std::move(at) : TLeafPosition{};
    }
  }
}

TResolvedRange Resolve(TBTree& tree, const TKeyContext& keys, const TKeyBound& low,
                       const TKeyBound& high, bool outside) {
  TResolvedRange r;
  const std::size_t n = keys.KeySize();
  TLeafPosition a = FirstOf(tree, low);
  if (!a) return r;
  TLeafPosition b = LastOf(tree, high);
  if (!b || keys.CompareKeys(a.Key(), b.Key(), n) > 0) return r;
  r.Empty = false;
  std::memcpy(r.Low.data(), a.Key(), n);
  std::memcpy(r.High.data(), b.Key(), n);
  if (tree.KeepsCounts()) r.Count = b.KeysBefore - a.KeysBefore + 1;
  if (outside) {
    Step(tree, a, false, r.HasBefore);
    if (r.HasBefore) std::memcpy(r.Before.data(), a.Key(), n);
    Step(tree, b, true, r.HasAfter);
    if (r.HasAfter) std::memcpy(r.After.data(), b.Key(), n);
  }
  return r;
}

// Whether the set has no member: stops at the first non-zero word.
bool NoMembers(const TRecordsBitmap& b) {
  for (std::uint32_t w = b.FirstWord(); w < b.EndWord(); ++w) {
    if (b.Word(w) != 0) return false;
  }
  return true;
}

// The most keys a term may have for its records to be kept from a list:
// a key costs about what a few words of a pass over every slot cost.
std::int64_t FewKeysLimit(std::int32_t slots) {
  return std::max(slots, 0) / 256;
}

// The number of members, counted only until it reaches `limit`.
std::int64_t CountUpTo(const TRecordsBitmap& b, std::int64_t limit) {
  std::int64_t n = 0;
  for (std::uint32_t w = b.FirstWord(); w < b.EndWord() && n < limit; ++w) {
    n += std::popcount(b.Word(w));
  }
  return n;
}

}  // namespace

// --- Estimates ------------------------------------------------------------------------

// Keys matching the term, counted by two descents per range; -1 when the
// index keeps no counts (or the table changed while counting).
std::int64_t TFilter::EstimateKeys(const TIndexTerm& term) {
  const TKeyContext& keys = Keys(term.Slot);
  TBTree tree(FOwner.Table().IndexFile(), keys, &FOwner, FPath);
  if (!tree.KeepsCounts()) return -1;
  std::int64_t sum = 0;
  try {
    for (const auto& [low, high] : term.Ranges) {
      const TResolvedRange r = Resolve(tree, keys, low, high, false);
      if (!r.Empty) sum += r.Count;
    }
  } catch (const TFilterRestart&) {
    return -1;
  }
  if (term.Invert) sum = std::max<std::int64_t>(0, FOwner.TableRecordCount() - sum);
  return sum;
}

// --- Evaluation ---------------------------------------------------------------------------

void TFilter::Evaluate(TRecordsBitmap& bitmap) {
  if (IsCallback() || !FTree) {
    RecordLoop(nullptr, bitmap);
  } else {
    EvaluateNode(*FTree, bitmap);
  }
}

bool TFilter::Test(const std::uint8_t* record, std::int32_t record_no) {
  return TestImage(FTree.get(), record, record_no);
}

void TFilter::EvaluateNode(TExpToken& node, TRecordsBitmap& bitmap) {
  if (NoMembers(bitmap)) return;
  if (!node.HasColumnReference()) {
    if (!FEvaluator->IsTrue(node, nullptr)) bitmap.Clear();
    return;
  }
  if (node.Level == 0 || FIndexesDisabled) {
    RecordLoop(&node, bitmap);
    return;
  }
  if (node.Kind == TExpNodeKind::kUnary && node.Code == TExpCode::kNot) {
    TPooledBitmap copy;
    copy->Assign(bitmap);
    EvaluateNode(*node.Left, *copy);
    copy->Invert();
    bitmap.IntersectWith(*copy);
    return;
  }
  if (node.Kind == TExpNodeKind::kBinary && node.Code == TExpCode::kAnd) {
    TIndexTerm merged;
    if (MergeAndRanges(node, merged)) {
      EvaluateTerm(merged, bitmap);
      return;
    }
    EvaluateNode(*node.Left, bitmap);
    EvaluateNode(*node.Right, bitmap);
    return;
  }
  if (node.Kind == TExpNodeKind::kBinary && node.Code == TExpCode::kOr) {
    TPooledBitmap left;
    TPooledBitmap right;
    left->Assign(bitmap);
    right->Assign(bitmap);
    EvaluateNode(*node.Left, *left);
    EvaluateNode(*node.Right, *right);
    left->UnionWith(*right);
    bitmap.Assign(*left);
    return;
  }
  if (UseIndex(node, bitmap)) {
    EvaluateByIndex(node, bitmap);
  } else {
    RecordLoop(&node, bitmap);
  }
}

// The index answers a term unless reading the few candidates left costs
// less than walking its keys.
bool TFilter::UseIndex(const TExpToken& node, const TRecordsBitmap& bitmap) const {
  if (node.Cost < 0) return true;
  const std::int64_t record_size = std::max<std::int64_t>(1, FOwner.RecordSize());
  // Reading costs less when fewer than this many candidates are left.
  const std::int64_t enough = (node.Cost + record_size - 1) / record_size;
  return CountUpTo(bitmap, enough) >= enough;
}

void TFilter::EvaluateByIndex(const TExpToken& node, TRecordsBitmap& bitmap) {
  TIndexTerm term;
  if (!DescribeTerm(node, term)) {  // cannot happen for a node of level 2
    RecordLoop(const_cast<TExpToken*>(&node), bitmap);
    return;
  }
  EvaluateTerm(term, bitmap);
}

void TFilter::EvaluateTerm(const TIndexTerm& term, TRecordsBitmap& bitmap) {
  if (CollectFewKeys(term, bitmap)) return;
  TPooledBitmap result;
  CollectTerm(term, *result);
  bitmap.IntersectWith(*result);
}

namespace {

// The tighter of two bounds of one index, as sets of keys: for low bounds
// the greater key, for high bounds the smaller; an open bound yields; on
// equal keys the exclusive bound is the tighter.
const TKeyBound& Tighter(const TKeyContext& keys, const TKeyBound& a, const TKeyBound& b,
                         bool low) {
  if (a.Kind == TKeyBound::TKind::kOpen) return b;
  if (b.Kind == TKeyBound::TKind::kOpen) return a;
  const int c = keys.CompareKeys(a.Key.data(), b.Key.data(), keys.KeySize());
  if (c == 0) return a.Kind == TKeyBound::TKind::kExclusive ? a : b;
  return (c > 0) == low ? a : b;
}

}  // namespace

// `F >= a AND F <= b` on one index is one key range, not two halves of the
// table collected and intersected: two terms of one index, each a single key
// range, become the range both allow. False when the operands are anything
// else (the AND is then evaluated operand by operand).
bool TFilter::MergeAndRanges(const TExpToken& node, TIndexTerm& term) {
  if (node.Left == nullptr || node.Right == nullptr || node.Left->Level != 2 ||
      node.Right->Level != 2) {
    return false;
  }
  TIndexTerm a;
  TIndexTerm b;
  if (!DescribeTerm(*node.Left, a) || !DescribeTerm(*node.Right, b)) return false;
  const auto simple = [](const TIndexTerm& t) {
    return !t.TextSearch && !t.Invert && t.Ranges.size() == 1;
  };
  if (!simple(a) || !simple(b) || a.Slot != b.Slot) return false;
  const TKeyContext& keys = Keys(a.Slot);
  term.Slot = a.Slot;
  term.Ranges.emplace_back(Tighter(keys, a.Ranges[0].first, b.Ranges[0].first, true),
                           Tighter(keys, a.Ranges[0].second, b.Ranges[0].second, false));
  return true;
}

// A term with few keys beside the table's slots (an equality on a selective
// index) keeps the listed records of `bitmap` directly: no set of all slots
// is built, cleared, intersected and cleared again for a handful of keys.
// False (nothing done) when the term is not one key range or its keys are
// too many for a list to pay.
bool TFilter::CollectFewKeys(const TIndexTerm& term, TRecordsBitmap& bitmap) {
  std::vector<std::int32_t> records;
  if (!FewKeyRecords(term, bitmap.Size(), records)) return false;
  bitmap.RestrictTo(records);
  return true;
}

// The records of a term's keys when they are few beside `slots`. Inclusive
// bounds (an equality) are walked at once, giving up past the limit; other
// bounds are first resolved to the keys at both ends and counted.
bool TFilter::FewKeyRecords(const TIndexTerm& term, std::int32_t slots,
                            std::vector<std::int32_t>& records) {
  if (term.TextSearch || term.Invert || term.Ranges.size() != 1) return false;
  const auto& [low, high] = term.Ranges[0];
  const auto limit = static_cast<std::size_t>(FewKeysLimit(slots));
  const TKeyContext& keys = Keys(term.Slot);
  TBTree tree(FOwner.Table().IndexFile(), keys, &FOwner, FPath);
  if (low.Kind == TKeyBound::TKind::kInclusive && high.Kind == TKeyBound::TKind::kInclusive) {
    return tree.CollectKeyRange(low.Key.data(), high.Key.data(), records, limit);
  }
  if (!tree.KeepsCounts()) return false;
  const TResolvedRange r = Resolve(tree, keys, low, high, false);
  records.clear();
  if (r.Empty) return true;
  if (r.Count < 0 || r.Count > static_cast<std::int64_t>(limit)) return false;
  records.reserve(static_cast<std::size_t>(r.Count));
  tree.CollectKeyRange(r.Low.data(), r.High.data(), records);
  return true;
}

bool TFilter::ListFewRecords(std::int32_t slots, std::vector<std::int32_t>& records) {
  if (IsCallback() || !FTree || FIndexesDisabled || !FTree->HasColumnReference() ||
      FTree->Level != 2) {
    return false;
  }
  TIndexTerm term;
  if (FTree->Kind == TExpNodeKind::kBinary && FTree->Code == TExpCode::kAnd) {
    if (!MergeAndRanges(*FTree, term)) return false;
  } else {
    // The analysis counted a lone term's keys: too many, no walk. NOT, OR
    // and the rest describe no term.
    if (FTree->Estimate > FewKeysLimit(slots) || !DescribeTerm(*FTree, term)) return false;
  }
  return FewKeyRecords(term, slots, records);
}

void TFilter::CollectTerm(const TIndexTerm& term, TRecordsBitmap& result) {
  const bool fresh = result.Size() == 0;  // a new set is sized empty
  result.SetSize(FOwner.Table().DataFile().SlotCount());
  if (!fresh) result.Clear();
  if (term.TextSearch) {
    CollectText(term, result);
    return;
  }
  const TKeyContext& keys = Keys(term.Slot);
  TPooledBitmap scratch;
  if (term.Ranges.size() == 1) {
    CollectRange(keys, term.Ranges[0].first, term.Ranges[0].second, result, *scratch);
  } else {
    TPooledBitmap part;
    part->SetSize(result.Size());
    for (const auto& [low, high] : term.Ranges) {
      CollectRange(keys, low, high, *part, *scratch);
      result.UnionWith(*part);
    }
  }
  if (term.Invert) result.Invert();
}

// The records of the keys from `low` to `high` into `result` (sized by the
// caller). A range holding more than half of the table's records is
// collected through its complement: fewer keys to walk.
void TFilter::CollectRange(const TKeyContext& keys, const TKeyBound& low, const TKeyBound& high,
                           TRecordsBitmap& result, TRecordsBitmap& scratch) {
  TBTree tree(FOwner.Table().IndexFile(), keys, &FOwner, FPath);
  const bool counts = tree.KeepsCounts() && FDefinition.Estimate;
  const TResolvedRange r = Resolve(tree, keys, low, high, counts);
  if (r.Empty) {
    result.Clear();
    return;
  }
  const std::int64_t total = FOwner.TableRecordCount();
  if (!counts || r.Count < 0 || r.Count * 2 <= total) {
    tree.CollectKeyRange(r.Low.data(), r.High.data(), result);
    return;
  }
  result.Clear();
  scratch.SetSize(result.Size());
  std::array<std::uint8_t, kMaxKeySize> edge{};
  const std::size_t n = keys.KeySize();
  if (r.HasBefore) {
    TLeafPosition first = tree.First();
    if (first) {
      std::memcpy(edge.data(), first.Key(), n);
      first = TLeafPosition{};
      tree.CollectKeyRange(edge.data(), r.Before.data(), scratch);
      result.UnionWith(scratch);
    }
  }
  if (r.HasAfter) {
    TLeafPosition last = tree.Last();
    if (last) {
      std::memcpy(edge.data(), last.Key(), n);
      last = TLeafPosition{};
      tree.CollectKeyRange(r.After.data(), edge.data(), scratch);
      result.UnionWith(scratch);
    }
  }
  result.Invert();
}

// Each search word's records from the Sys Text keys of the field, ANDed; a
// word ending in "*" takes every word that begins with the part before it.
// No words (all were stop words): nothing.
void TFilter::CollectText(const TIndexTerm& term, TRecordsBitmap& result) {
  if (term.Words.empty()) return;
  const TKeyContext& keys = Keys(kSysTextSlot);
  TPooledBitmap part;
  TPooledBitmap scratch;
  part->SetSize(result.Size());
  bool first = true;
  for (const std::string& word : term.Words) {
    std::string_view stem = word;
    const bool wildcard = !stem.empty() && stem.back() == '*';
    while (!stem.empty() && stem.back() == '*') stem.remove_suffix(1);
    TKeyBound low;
    low.Kind = TKeyBound::TKind::kInclusive;
    keys.BuildTextKey(term.TextField, stem, 0, low.Key.data());
    const std::size_t given =
        wildcard ? kTextKeyWord + std::min(stem.size(), kTextKeyWordSize) : kTextKeyRowId;
    TKeyBound high = low;
    PadIndexOrder(keys, low.Key.data(), given, false);
    PadIndexOrder(keys, high.Key.data(), given, true);
    CollectRange(keys, low, high, *part, *scratch);
    if (first) {
      result.Assign(*part);
      first = false;
    } else {
      result.IntersectWith(*part);
    }
  }
}

// Reads every member of `bitmap` and clears those that fail `node` (or the
// callback when `node` is null). Candidates close together are read a run of
// slots at a time straight from the file (TDataFile::ScanSlots: one read,
// nothing cached); a lone one through the record cache, which may hold it.
void TFilter::RecordLoop(TExpToken* node, TRecordsBitmap& bitmap) {
  TDataFile& data = FOwner.Table().DataFile();
  const bool computed = FOwner.HasComputedFields();
  const std::size_t physical = data.RecordSize();
  if (computed) FLoopRecord.assign(FOwner.RecordSize(), 0);
  const std::int64_t run =
      std::max<std::int64_t>(2, static_cast<std::int64_t>(kScanBytes / std::max<std::size_t>(1, physical)));
  std::int32_t held_first = 0;
  std::int32_t held_count = 0;
  // Excluding members never widens the words the set may use.
  const std::uint32_t end = bitmap.EndWord();
  for (std::uint32_t w = bitmap.FirstWord(); w < end; ++w) {
    std::uint32_t bits = bitmap.Word(w);
    while (bits != 0) {
      const auto r = static_cast<std::int32_t>(w * 32u + std::countr_zero(bits) + 1u);
      bits &= bits - 1;
      if (r < held_first || r >= held_first + held_count) {
        const auto reach =
            static_cast<std::int32_t>(std::min<std::int64_t>(r + run - 1, INT32_MAX));
        const std::int32_t last = bitmap.PriorMember(reach);
        held_first = held_count = 0;
        if (last > r) {
          FScan.resize(static_cast<std::size_t>(last - r + 1) * physical);
          const int got = data.ScanSlots(&FOwner, r, last - r + 1, FScan.data());
          if (got < 0) throw TFilterRestart{};
          held_first = r;
          held_count = got;
        }
      }
      TRecordPin pin;
      const std::uint8_t* image = nullptr;
      if (r >= held_first && r < held_first + held_count) {
        image = FScan.data() + static_cast<std::size_t>(r - held_first) * physical;
      } else {
        if (!data.GetRecord(&FOwner, r, pin, false, false, TReadDirection::kForward)) {
          throw TFilterRestart{};
        }
        image = pin->Image();
      }
      ++FRecordsTested;
      if (computed) {
        // Computed fields live after the physical record, in the cursor's
        // own view: evaluated on a copy.
        std::memcpy(FLoopRecord.data(), image, physical);
        FOwner.EvaluateComputedFields(FLoopRecord.data());
        image = FLoopRecord.data();
      }
      if (!TestImage(node, image, r)) bitmap.Exclude(r);
    }
  }
}

}  // namespace rizoda
