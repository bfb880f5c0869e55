// The small types every part of the dataset framework shares: dataset states,
// field types and kinds, the protocol's enumerations, sets of options, the
// variant value, bookmarks and the event signatures.
//
// Nothing here owns anything; all types are values and may be copied freely.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <variant>

namespace dataset {

class TDataSet;
class TField;

// A set of enumerators of `E` (all below 64), in the shape of a Pascal set.
template <typename E>
class TSet {
 public:
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<E> items) {
    for (E e : items) FBits |= Bit(e);
  }
  constexpr bool Contains(E e) const { return (FBits & Bit(e)) != 0; }
  constexpr TSet& Include(E e) {
    FBits |= Bit(e);
    return *this;
  }
  constexpr TSet& Exclude(E e) {
    FBits &= ~Bit(e);
    return *this;
  }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr TSet operator+(TSet other) const { return FromBits(FBits | other.FBits); }
  constexpr TSet operator-(TSet other) const { return FromBits(FBits & ~other.FBits); }
  constexpr TSet operator*(TSet other) const { return FromBits(FBits & other.FBits); }
  friend constexpr bool operator==(TSet, TSet) = default;

 private:
  static constexpr std::uint64_t Bit(E e) { return std::uint64_t{1} << static_cast<unsigned>(e); }
  static constexpr TSet FromBits(std::uint64_t bits) {
    TSet s;
    s.FBits = bits;
    return s;
  }
  std::uint64_t FBits = 0;
};

// The states of a dataset (see the state machine in dataset.h).
enum TDataSetState : std::uint8_t {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening,
};

// Field types, in the order the table engine's type mapping relies on.
enum TFieldType : std::uint8_t {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftOraBlob,
  ftOraClob,
  ftVariant,
  ftInterface,
  ftIDispatch,
  ftGuid,
};

// The name of a field type without its "ft" prefix ("Integer").
const char* FieldTypeName(TFieldType type);

// True for the BLOB kinds (ftBlob .. ftTypedBinary, ftOraBlob, ftOraClob).
bool IsBlobType(TFieldType type);

enum TFieldKind : std::uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc };

enum TAlignment : std::uint8_t { taLeftJustify, taRightJustify, taCenter };

// What GetRecord is asked to read, and what it answers.
enum TGetMode : std::uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : std::uint8_t { grOK, grBOF, grEOF, grError };

// Where a record buffer stands relative to the data: an ordinary record, the
// crack before the first or after the last record (a new appended record), or
// a new record inserted before the record whose bookmark the buffer holds.
enum TBookmarkFlag : std::uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };

// Notifications a dataset sends to its data sources and their links.
enum TDataEvent : std::uint8_t {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  dePropertyChange,
  deFieldListChange,
  deFocusControl,
};

enum TResyncModeItem : std::uint8_t { rmExact, rmCenter };
using TResyncMode = TSet<TResyncModeItem>;

enum TFilterOption : std::uint8_t { foCaseInsensitive, foNoPartialCompare };
using TFilterOptions = TSet<TFilterOption>;

enum TLocateOption : std::uint8_t { loCaseInsensitive, loPartialKey };
using TLocateOptions = TSet<TLocateOption>;

enum TIndexOption : std::uint8_t {
  ixPrimary,
  ixUnique,
  ixDescending,
  ixCaseInsensitive,
  ixExpression,
  ixNonMaintained,
};
using TIndexOptions = TSet<TIndexOption>;

enum TBlobStreamMode : std::uint8_t { bmRead, bmWrite, bmReadWrite };

// What an error handler (OnPostError, OnEditError, OnDeleteError) decides.
enum TDataAction : std::uint8_t { daFail, daAbort, daRetry };

// A field value without its field: null, a boolean, an integer, a floating
// point number (dates and times as TDateTime) or a text (CP932).
using TVariant = std::variant<std::monostate, bool, std::int64_t, double, std::string>;

inline bool VarIsNull(const TVariant& v) {
  return std::holds_alternative<std::monostate>(v);
}
// The value as text: null is empty, numbers in the general form, booleans
// "True"/"False".
std::string VarToStr(const TVariant& v);

// A bookmark: the opaque bytes a dataset gives for a record. Empty means "no
// bookmark" (a missing bookmark).
using TBookmark = std::string;

// The record buffer of a dataset: `GetRecordSize` + calculated fields + what
// the descendant keeps beside them, allocated by AllocRecordBuffer.
using TRecordBuffer = char*;

class EDatabaseError;

using TNotifyEvent = std::function<void()>;
using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
using TDataSetErrorEvent = std::function<void(TDataSet&, EDatabaseError&, TDataAction&)>;
using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;
using TFieldNotifyEvent = std::function<void(TField&)>;
using TFieldGetTextEvent = std::function<void(TField&, std::string& text, bool display_text)>;
using TFieldSetTextEvent = std::function<void(TField&, const std::string& text)>;

}  // namespace dataset
