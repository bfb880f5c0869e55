// TFilter: which terms of an expression an index can answer, and the key
// ranges that answer them.
//
// A term is answered by an index only where the index selects exactly the
// records the evaluator would: the field is the index's first key field, the
// constant has the field's own type and fits it (a string no longer than the
// field, no integer outside its range: otherwise the prepared constant keeps
// its own type and the term goes to the record loop), and string comparisons
// meet an index of the same case sensitivity (UPPER(field) and the
// case-insensitive option need a case-insensitive index, every other string
// comparison one that is not).
//
// Ranges are first described in value order and then turned into key ranges:
//   value order   NULL first (a NULL string is the empty string, the lowest
//                 value), then the values ascending;
//   index order   the same, reversed when the index or its first field is
//                 descending (NULL keys then come last).
// The evaluation rules decide where a NULL belongs: "<" and "<=" on a field
// that is not a string never select NULL, so their ranges start after the
// NULL keys; on a string field they select it (NULL is ""). A NULL constant
// makes "=" (IS NULL), "<=" and ">=" select the NULL keys of a field that is
// not a string, and "<" and ">" select nothing.
#include <algorithm>
#include <cstring>
#include <functional>

#include "base/engine_error.h"
#include "engine/cursor/cursor_filter.h"
#include "engine/expr/exp_value.h"

namespace rizoda {
namespace {

// A bound in value order: open (no bound), or the block of keys whose first
// `Length` bytes are `Prefix`, taken with or without it.
struct TValueBound {
  TKeyBound::TKind Kind = TKeyBound::TKind::kOpen;
  const std::array<std::uint8_t, kMaxKeySize>* Prefix = nullptr;
  std::size_t Length = 0;
};

TValueBound Open() {
  return {};
}
TValueBound With(const std::array<std::uint8_t, kMaxKeySize>& p, std::size_t n) {
  return {TKeyBound::TKind::kInclusive, &p, n};
}
TValueBound Without(const std::array<std::uint8_t, kMaxKeySize>& p, std::size_t n) {
  return {TKeyBound::TKind::kExclusive, &p, n};
}

bool IsColumn(const TExpToken* n) {
  return n != nullptr && n->Kind == TExpNodeKind::kColumn;
}

bool IsUpperOfColumn(const TExpToken* n) {
  return n != nullptr && n->Kind == TExpNodeKind::kFunction && n->Code == TExpCode::kUpper &&
         n->Args.size() == 1 && IsColumn(n->Args[0].get());
}

}  // namespace

// --- Indexes ----------------------------------------------------------------------------

// The first index (slots 0..SecondaryCount; 0 only with a primary index)
// whose first key field is `field_no` and, for a string, whose case
// sensitivity matches; -1 when there is none.
int TFilter::FindIndex(int field_no, bool string_field, bool case_insensitive) const {
  const int count = FOwner.SecondaryIndexCount();
  for (int slot = FOwner.NoPrimaryIndex() ? 1 : 0; slot <= count; ++slot) {
    TIndexDescBytes bytes = FOwner.IndexDesc(slot);
    const TIndexDescView d(bytes.data());
    if (d.KeyFieldCount() == 0 || d.KeyField(0) != field_no) continue;
    if (string_field && d.CaseInsensitive() != case_insensitive) continue;
    return slot;
  }
  return -1;
}

const TKeyContext& TFilter::Keys(int slot) {
  auto& keys = FKeys[static_cast<std::size_t>(slot)];
  if (!keys) {
    TIndexDescBytes bytes = FOwner.IndexDesc(slot);
    auto made = std::make_unique<TKeyContext>();
    made->Setup(slot, TIndexDescView(bytes.data()), FOwner.FieldShapes(), FOwner.RecordSize(),
                FOwner.Locale(), FOwner.TableName());
    keys = std::move(made);
  }
  return *keys;
}

// The key bytes of `value` (nullptr: NULL) as the first key field of index
// `slot`: the null byte and the whole value, or with `chars` > 0 the null
// byte and that many characters. False when the value cannot be a key of
// the field.
bool TFilter::EncodePrefix(int slot, const TExpValue* value, const TExpType& type,
                           std::size_t chars, std::array<std::uint8_t, kMaxKeySize>& prefix,
                           std::size_t& length) {
  const TKeyContext& keys = Keys(slot);
  const TKeyPart& part = keys.Part(0);
  const TFieldShape* f = FindFieldShape(FOwner.FieldShapes(), part.FieldNo);
  if (f == nullptr || part.KeyOffset != 0) return false;
  std::fill(FScratchRecord.begin(), FScratchRecord.end(), 0);
  if (value != nullptr && !value->Null) {
    if (!f->IsAutoIncrement()) FScratchRecord[f->Offset] = 1;
    std::uint8_t* data = FScratchRecord.data() + f->DataOffset();
    if (f->Type == kTypeString) {
      if (value->Text.size() > f->Size) return false;
      std::memcpy(data, value->Text.data(), value->Text.size());
    } else {
      const std::string bytes = ValueAsBytes(*value, type);
      if (bytes.size() != f->PhysSize) return false;
      std::memcpy(data, bytes.data(), bytes.size());
    }
  } else if (f->IsAutoIncrement()) {
    return false;  // never NULL: no key stands for it
  }
  std::array<std::uint8_t, kMaxKeySize> key{};
  keys.BuildKey(FScratchRecord.data(), key.data());
  length = chars > 0 ? 1 + chars : 1u + part.Width;
  prefix = key;
  return true;
}

// Pads a key after its first `given` bytes to the lowest (highest) key in
// index order that starts with them: under a collation each part pads in
// its own direction.
void TFilter::PadIndexOrder(const TKeyContext& keys, std::uint8_t* key, std::size_t given,
                            bool high) const {
  if (keys.Pair().IsByteOrder() || keys.Slot() == kSysTextSlot) {
    if (high != keys.Descending()) {
      keys.PadKeyHigh(key, given);
    } else {
      keys.PadKeyLow(key, given);
    }
    return;
  }
  std::array<std::uint8_t, kMaxKeySize> lo{}, hi{};
  std::memcpy(lo.data(), key, keys.KeySize());
  std::memcpy(hi.data(), key, keys.KeySize());
  keys.PadKeyLow(lo.data(), given);
  keys.PadKeyHigh(hi.data(), given);
  for (std::size_t p = given; p < keys.KeySize(); ++p) {
    bool descending = keys.Descending();
    for (int i = 0; i < keys.PartCount(); ++i) {
      const TKeyPart& part = keys.Part(i);
      if (p >= part.KeyOffset && p < part.KeyOffset + part.Width + 1u) {
        descending = descending || part.DescendingField;
        break;
      }
    }
    key[p] = (high != descending) ? hi[p] : lo[p];
  }
}

// --- Terms ------------------------------------------------------------------------------

bool TFilter::DescribeTerm(const TExpToken& node, TIndexTerm& term) {
  if (node.Kind == TExpNodeKind::kBinary && IsComparison(node.Code)) {
    if (node.Left && node.Left->Kind == TExpNodeKind::kFunction &&
        node.Left->Code == TExpCode::kTextSearch) {
      return DescribeTextSearch(node, term);
    }
    return DescribeComparison(node, term);
  }
  if (node.Kind == TExpNodeKind::kPredicate) return DescribePredicate(node, term);
  return false;
}

namespace {

// Adds the key range of the value range [low, high] to `term`.
void AddRange(const TKeyContext& keys, TIndexTerm& term, const TValueBound& low,
              const TValueBound& high,
              const std::function<void(std::uint8_t*, std::size_t, bool)>& pad) {
  const bool reversed = keys.Descending() || keys.Part(0).DescendingField;
  auto key_of = [&](const TValueBound& v, bool index_low) {
    TKeyBound b;
    b.Kind = v.Kind;
    if (v.Kind == TKeyBound::TKind::kOpen) return b;
    std::memcpy(b.Key.data(), v.Prefix->data(), keys.KeySize());
    // A low bound taken with its block starts at the block's first key,
    // taken without it after the block's last key; a high bound mirrors it.
    const bool pad_high = index_low == (v.Kind == TKeyBound::TKind::kExclusive);
    pad(b.Key.data(), v.Length, pad_high);
    return b;
  };
  if (!reversed) {
    term.Ranges.emplace_back(key_of(low, true), key_of(high, false));
  } else {
    term.Ranges.emplace_back(key_of(high, true), key_of(low, false));
  }
}

}  // namespace

bool TFilter::DescribeComparison(const TExpToken& node, TIndexTerm& term) {
  const TExpToken* left = node.Left.get();
  const TExpToken* right = node.Right.get();
  if (right == nullptr || right->Kind != TExpNodeKind::kConstant) return false;
  const bool upper = IsUpperOfColumn(left);
  const TExpToken* column = upper ? left->Args[0].get() : left;
  if (!IsColumn(column)) return false;
  const TFieldShape* f =
      FindFieldShape(FOwner.FieldShapes(), static_cast<std::uint16_t>(column->FieldNo));
  if (f == nullptr || f->IsBlob()) return false;
  const bool is_string = f->Type == kTypeString;
  const TExpCode op = node.Code;
  bool case_insensitive = node.Collated && node.CaseInsensitive;
  // UPPER(field) = 'TEXT' selects what a case-insensitive index holds under
  // 'TEXT', provided the constant is upper case itself (checked below).
  bool needs_upper_constant = false;
  if (upper) {
    if (!is_string) return false;
    if (!case_insensitive) {
      if (op != TExpCode::kEqual && op != TExpCode::kNotEqual) return false;
      if (node.Collated) return false;  // a case-sensitive partial match of UPPER(...)
      needs_upper_constant = true;
      case_insensitive = true;
    }
  }
  const int slot = FindIndex(f->FieldNo, is_string, case_insensitive);
  if (slot < 0) return false;
  const TKeyContext& keys = Keys(slot);
  term.Slot = slot;
  auto pad = [this, &keys](std::uint8_t* key, std::size_t given, bool high) {
    PadIndexOrder(keys, key, given, high);
  };
  std::array<std::uint8_t, kMaxKeySize> null_prefix{};
  std::size_t null_length = 0;
  const bool has_null = EncodePrefix(slot, nullptr, column->Result, 0, null_prefix, null_length);
  const TExpValue& k = right->Value;
  if (k.Null) {
    if (!has_null || node.Collated || upper) return false;
    const TValueBound nulls = With(null_prefix, null_length);
    switch (op) {
      case TExpCode::kEqual:
        AddRange(keys, term, nulls, nulls, pad);
        return true;
      case TExpCode::kNotEqual:
        AddRange(keys, term, nulls, nulls, pad);
        term.Invert = true;
        return true;
      case TExpCode::kLess:
        return true;  // nothing is below NULL (or "")
      case TExpCode::kLessEqual:
        AddRange(keys, term, nulls, nulls, pad);
        return true;
      case TExpCode::kGreater:
        if (is_string) AddRange(keys, term, Without(null_prefix, null_length), Open(), pad);
        return true;
      default:  // >=
        if (is_string) {
          AddRange(keys, term, Open(), Open(), pad);
        } else {
          AddRange(keys, term, nulls, nulls, pad);
        }
        return true;
    }
  }
  if (is_string ? !IsStringLike(right->Result) : right->Result.Type != f->Type) return false;
  std::size_t chars = 0;
  if (node.Collated && node.PartialLength > 0) {
    if (node.PartialLength > f->Size || node.PartialLength > k.Text.size()) return false;
    chars = node.PartialLength;
  }
  std::array<std::uint8_t, kMaxKeySize> prefix{};
  std::size_t length = 0;
  if (!EncodePrefix(slot, &k, right->Result, chars, prefix, length)) return false;
  if (needs_upper_constant && (k.Text.size() + 1 > length ||
                               std::memcmp(prefix.data() + 1, k.Text.data(), k.Text.size()) != 0)) {
    // UPPER(field) never equals a constant with lower-case letters.
    term.Invert = op == TExpCode::kNotEqual;
    return true;
  }
  const TValueBound value = With(prefix, length);
  const TValueBound lowest = is_string || !has_null ? Open() : Without(null_prefix, null_length);
  switch (op) {
    case TExpCode::kEqual:
      AddRange(keys, term, value, value, pad);
      break;
    case TExpCode::kNotEqual:
      AddRange(keys, term, value, value, pad);
      term.Invert = true;
      break;
    case TExpCode::kGreater:
      AddRange(keys, term, Without(prefix, length), Open(), pad);
      break;
    case TExpCode::kGreaterEqual:
      AddRange(keys, term, value, Open(), pad);
      break;
    case TExpCode::kLess:
      AddRange(keys, term, lowest, Without(prefix, length), pad);
      break;
    default:  // <=
      AddRange(keys, term, lowest, value, pad);
      break;
  }
  return true;
}

// IN with a list of constants, BETWEEN with two constants.
bool TFilter::DescribePredicate(const TExpToken& node, TIndexTerm& term) {
  const bool in = node.Code == TExpCode::kIn || node.Code == TExpCode::kNotIn;
  const bool between = node.Code == TExpCode::kBetween || node.Code == TExpCode::kNotBetween;
  if ((!in && !between) || node.Args.size() < 2 || !IsColumn(node.Args[0].get())) return false;
  if (between && node.Args.size() != 3) return false;
  const TExpToken& column = *node.Args[0];
  const TFieldShape* f =
      FindFieldShape(FOwner.FieldShapes(), static_cast<std::uint16_t>(column.FieldNo));
  if (f == nullptr || f->IsBlob()) return false;
  const bool is_string = f->Type == kTypeString;
  const int slot = FindIndex(f->FieldNo, is_string, false);
  if (slot < 0) return false;
  const TKeyContext& keys = Keys(slot);
  term.Slot = slot;
  term.Invert = node.Code == TExpCode::kNotIn || node.Code == TExpCode::kNotBetween;
  auto pad = [this, &keys](std::uint8_t* key, std::size_t given, bool high) {
    PadIndexOrder(keys, key, given, high);
  };
  std::vector<std::array<std::uint8_t, kMaxKeySize>> prefixes(node.Args.size());
  std::vector<std::size_t> lengths(node.Args.size(), 0);
  for (std::size_t i = 1; i < node.Args.size(); ++i) {
    const TExpToken& item = *node.Args[i];
    if (item.Kind != TExpNodeKind::kConstant) return false;
    if (item.Value.Null) {
      // BETWEEN treats a NULL bound of a string as "", of anything else as
      // no value at all: leave those to the record loop.
      if (between && !is_string) return false;
      if (!EncodePrefix(slot, nullptr, column.Result, 0, prefixes[i], lengths[i])) return false;
      continue;
    }
    if (is_string ? !IsStringLike(item.Result) : item.Result.Type != f->Type) return false;
    if (!EncodePrefix(slot, &item.Value, item.Result, 0, prefixes[i], lengths[i])) return false;
  }
  if (in) {
    for (std::size_t i = 1; i < node.Args.size(); ++i) {
      const TValueBound v = With(prefixes[i], lengths[i]);
      AddRange(keys, term, v, v, pad);
    }
    return true;
  }
  AddRange(keys, term, With(prefixes[1], lengths[1]), With(prefixes[2], lengths[2]), pad);
  return true;
}

// TEXTSEARCH('words', field) = TRUE on a field of the Sys Text index.
bool TFilter::DescribeTextSearch(const TExpToken& node, TIndexTerm& term) {
  const TExpToken& search = *node.Left;
  const TExpToken* truth = node.Right.get();
  if (node.Code != TExpCode::kEqual || truth == nullptr || truth->Kind != TExpNodeKind::kConstant ||
      truth->Value.Null || truth->Value.Int == 0 || search.Args.size() != 2) {
    return false;
  }
  const TExpToken& text = *search.Args[0];
  const TExpToken& column = *search.Args[1];
  if (!text.IsStringConstant() || !IsColumn(&column)) return false;
  TIndexDescBytes bytes = FOwner.IndexDesc(kSysTextSlot);
  if (TIndexDescView(bytes.data()).KeyFieldCount() == 0) return false;
  term.Slot = kSysTextSlot;
  term.TextSearch = true;
  term.TextField = static_cast<std::uint16_t>(column.FieldNo);
  FWords->SplitWords(text.Value.Text, true, term.Words);
  return true;
}

}  // namespace rizoda
