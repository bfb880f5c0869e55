/*
 * Converts field values between the record bytes of the current row and the typed accessors and
 * texts of each field class. CreateFieldOfType builds the class for a field type and gives a size
 * to the sized types. The value classes read the raw bytes with GetData into a local buffer and
 * write them back with SetData; when GetData fails the field counts as null, which reads as empty
 * text, zero or an empty variant. Texts go through the process-wide format settings (FloatToStr,
 * FormatFloat, the date texts). BLOB fields bypass the record bytes and go through the data set's
 * blob streams, so most of their accessors raise an error when no data set is attached.
 */
#include "dataset/std_fields.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "base/database_error.h"
#include "dataset/dataset.h"
#include "dataset/db_messages.h"
#include "dataset/text_utils.h"

namespace dataset {

namespace {

// Copies through memcpy so that a char buffer of any alignment can be read as T without breaking
// aliasing rules; Store below is the mirror for writing.
template <typename T>
T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
void Store(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

}  // namespace

// The caller gets a new field created with owner; any type not listed falls back to a plain TField
// with size 0.
TField* CreateFieldOfType(TFieldType type, TComponent* owner, int size) {
  TField* f = nullptr;
  switch (type) {
    case ftString:
      f = new TStringField(owner);
      break;
    case ftFixedChar:
      f = new TFixedCharField(owner);
      break;
    case ftWideString:
      f = new TWideStringField(owner);
      break;
    case ftGuid:
      f = new TGuidField(owner);
      break;
    case ftSmallint:
      f = new TSmallintField(owner);
      break;
    case ftInteger:
      f = new TIntegerField(owner);
      break;
    case ftWord:
      f = new TWordField(owner);
      break;
    case ftAutoInc:
      f = new TAutoIncField(owner);
      break;
    case ftLargeint:
      f = new TLargeintField(owner);
      break;
    case ftBoolean:
      f = new TBooleanField(owner);
      break;
    case ftFloat:
      f = new TFloatField(owner);
      break;
    case ftCurrency:
      f = new TCurrencyField(owner);
      break;
    case ftBCD:
      f = new TBCDField(owner);
      break;
    case ftDate:
      f = new TDateField(owner);
      break;
    case ftTime:
      f = new TTimeField(owner);
      break;
    case ftDateTime:
      f = new TDateTimeField(owner);
      break;
    case ftBytes:
      f = new TBytesField(owner);
      break;
    case ftVarBytes:
      f = new TVarBytesField(owner);
      break;
    case ftBlob:
      f = new TBlobField(owner);
      break;
    case ftMemo:
      f = new TMemoField(owner);
      break;
    case ftGraphic:
      f = new TGraphicField(owner);
      break;
    case ftFmtMemo:
      f = new TFmtMemoField(owner);
      break;
    case ftTypedBinary:
      f = new TTypedBinaryField(owner);
      break;
    case ftParadoxOle:
    case ftDBaseOle:
    case ftOraBlob:
    case ftOraClob:
      // The OLE and Oracle BLOB types share TBlobField and keep their own type code through the
      // second constructor argument.
      f = new TBlobField(owner, type);
      break;
    default:
      f = new TField(owner, type, 0);
      break;
  }
  // Only these types take the size argument; a GUID field is left unsized when size is 0 or less,
  // and every other type ignores it.
  const bool sized = type == ftString || type == ftFixedChar || type == ftWideString ||
                     type == ftBytes || type == ftVarBytes || type == ftBCD ||
                     (type == ftGuid && size > 0);
  if (sized) f->SetSize(size);
  return f;
}

// ---- Strings ------------------------------------------------------------------------

std::string TStringField::AsString() const {
  // One byte longer than DataSize and zero-filled, so the text is ended even when the stored bytes
  // fill all of DataSize; strnlen stops at the first zero byte or at DataSize.
  std::vector<char> buf(static_cast<std::size_t>(DataSize()) + 1, '\0');
  if (!GetData(buf.data())) return {};
  return std::string(buf.data(), strnlen(buf.data(), static_cast<std::size_t>(DataSize())));
}

void TStringField::SetAsString(std::string_view value) {
  // Zero-filled, so after the copy the unused bytes up to DataSize pad the text with zeros, which
  // AsString treats as its end.
  std::vector<char> buf(static_cast<std::size_t>(DataSize()), '\0');
  // The value is first shortened to Size() bytes by CutAtCharBoundary.
  const std::string_view cut = CutAtCharBoundary(value, static_cast<std::size_t>(Size()));
  // A zero byte would end the text early; the text ends there.
  const std::string_view text = cut.substr(0, std::min(cut.size(), cut.find('\0')));
  std::memcpy(buf.data(), text.data(), text.size());
  SetData(buf.data());
}

std::int32_t TStringField::AsInteger() const {
  // Goes through AsLargeInt, so parse failures and values outside 32 bits both raise EConvertError
  // with the text; "3000000000" parses but then fails the range check.
  const std::int64_t v = AsLargeInt();
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    throw EConvertError(Format("'%s' is not a valid integer value.", {AsString()}));
  return static_cast<std::int32_t>(v);
}

void TStringField::SetAsInteger(std::int32_t value) {
  SetAsString(std::to_string(value));
}

std::int64_t TStringField::AsLargeInt() const {
  std::int64_t v = 0;
  const std::string s = AsString();
  if (!TryStrToInt64(s, v)) throw EConvertError(Format("'%s' is not a valid integer value.", {s}));
  return v;
}

void TStringField::SetAsLargeInt(std::int64_t value) {
  SetAsString(std::to_string(value));
}
double TStringField::AsFloat() const {
  return StrToFloat(AsString());
}
void TStringField::SetAsFloat(double value) {
  SetAsString(FloatToStr(value));
}

bool TStringField::AsBoolean() const {
  const std::string s = AsString();
  // Only the first character counts: "Yes", "true" and "t" are true; "1", "No" and empty text are
  // false.
  return !s.empty() && (s[0] == 'T' || s[0] == 't' || s[0] == 'Y' || s[0] == 'y');
}

void TStringField::SetAsBoolean(bool value) {
  SetAsString(value ? "T" : "F");
}
TDateTime TStringField::AsDateTime() const {
  return StrToDateTime(AsString());
}
void TStringField::SetAsDateTime(TDateTime value) {
  SetAsString(DateTimeToStr(value));
}

TVariant TStringField::Value() const {
  // A null field gives an empty variant, while a non-null empty text gives an empty string.
  if (IsNull()) return {};
  return AsString();
}

// ---- Integers -----------------------------------------------------------------------

int TIntegerField::DataSize() const {
  // Smallint and word values take 2 bytes; integer, autoinc and any other type handled here take
  // 4.
  return (DataType() == ftSmallint || DataType() == ftWord) ? 2 : 4;
}

// The range the stored form can hold, used by SetAsLargeInt before it narrows it by MinValue and
// MaxValue.
void TIntegerField::TypeRange(std::int64_t& min, std::int64_t& max) const {
  switch (DataType()) {
    case ftSmallint:
      min = std::numeric_limits<std::int16_t>::min();
      max = std::numeric_limits<std::int16_t>::max();
      break;
    case ftWord:
      min = 0;
      max = std::numeric_limits<std::uint16_t>::max();
      break;
    default:
      min = std::numeric_limits<std::int32_t>::min();
      max = std::numeric_limits<std::int32_t>::max();
      break;
  }
}

bool TIntegerField::ReadValue(std::int64_t& value) const {
  // Four zeroed bytes hold the largest DataSize of this class.
  char buf[4] = {};
  if (!GetData(buf)) return false;
  switch (DataType()) {
    case ftSmallint:
      value = Load<std::int16_t>(buf);
      break;
    case ftWord:
      value = Load<std::uint16_t>(buf);
      break;
    default:
      value = Load<std::int32_t>(buf);
      break;
  }
  return true;
}

std::string TIntegerField::AsString() const {
  std::int64_t v;
  return ReadValue(v) ? std::to_string(v) : std::string();
}

void TIntegerField::SetAsString(std::string_view value) {
  // Empty text makes the field null rather than zero.
  if (value.empty()) {
    Clear();
    return;
  }
  std::int64_t v;
  if (!TryStrToInt64(value, v))
    DatabaseError(Format(msg::kInvalidIntegerValue, {value, DisplayName()}));
  SetAsLargeInt(v);
}

std::int32_t TIntegerField::AsInteger() const {
  // The cast loses nothing, since ReadValue only yields values stored in 2 or 4 bytes.
  return static_cast<std::int32_t>(AsLargeInt());
}

std::int64_t TIntegerField::AsLargeInt() const {
  std::int64_t v = 0;
  return ReadValue(v) ? v : 0;
}

void TIntegerField::SetAsLargeInt(std::int64_t value) {
  std::int64_t min, max;
  TypeRange(min, max);
  // The limits apply only when at least one of them is nonzero; both zero means the type range
  // alone. A smallint with MinValue 0 and MaxValue 100 takes 0..100, so 200 gives RangeError.
  if (MinValue != 0 || MaxValue != 0) {
    min = std::max(min, MinValue);
    max = std::min(max, MaxValue);
  }
  if (value < min || value > max)
    RangeError(std::to_string(value), std::to_string(min), std::to_string(max));
  char buf[4] = {};
  switch (DataType()) {
    case ftSmallint:
      Store(buf, static_cast<std::int16_t>(value));
      break;
    case ftWord:
      Store(buf, static_cast<std::uint16_t>(value));
      break;
    default:
      Store(buf, static_cast<std::int32_t>(value));
      break;
  }
  SetData(buf);
}

void TIntegerField::SetAsFloat(double value) {
  // The 9.2e18 bound keeps llround inside 64 bits; the range of the type is then checked by
  // SetAsLargeInt. llround rounds halves away from zero: 2.5 is stored as 3, -2.5 as -3.
  if (!std::isfinite(value) || std::fabs(value) > 9.2e18)
    RangeError(FloatToStr(value), std::to_string(std::numeric_limits<std::int32_t>::min()),
               std::to_string(std::numeric_limits<std::int32_t>::max()));
  SetAsLargeInt(std::llround(value));
}

TVariant TIntegerField::Value() const {
  std::int64_t v;
  if (!ReadValue(v)) return {};
  return v;
}

void TIntegerField::DoGetText(std::string& text, bool display_text) const {
  std::int64_t v;
  if (!ReadValue(v)) {
    text.clear();
    return;
  }
  // With no format the plain decimal form is used; otherwise FormatFloat receives the value as a
  // double, so "#,##0" turns 1234567 into "1,234,567".
  const std::string& format = TextFormat(display_text);
  text = format.empty() ? std::to_string(v) : FormatFloat(format, static_cast<double>(v));
}

std::string TLargeintField::AsString() const {
  char buf[8];
  return GetData(buf) ? std::to_string(Load<std::int64_t>(buf)) : std::string();
}

void TLargeintField::SetAsString(std::string_view value) {
  if (value.empty()) {
    Clear();
    return;
  }
  std::int64_t v;
  if (!TryStrToInt64(value, v))
    DatabaseError(Format(msg::kInvalidIntegerValue, {value, DisplayName()}));
  SetAsLargeInt(v);
}

std::int32_t TLargeintField::AsInteger() const {
  // Values outside 32 bits raise AccessError rather than being cut.
  const std::int64_t v = AsLargeInt();
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    AccessError("Integer");
  return static_cast<std::int32_t>(v);
}

std::int64_t TLargeintField::AsLargeInt() const {
  char buf[8];
  return GetData(buf) ? Load<std::int64_t>(buf) : 0;
}

void TLargeintField::SetAsLargeInt(std::int64_t value) {
  // The same MinValue and MaxValue rule as for the smaller integers, without a type range, since
  // the 8 bytes hold any int64.
  if ((MinValue != 0 || MaxValue != 0) && (value < MinValue || value > MaxValue))
    RangeError(std::to_string(value), std::to_string(MinValue), std::to_string(MaxValue));
  char buf[8];
  Store(buf, value);
  SetData(buf);
}

void TLargeintField::SetAsFloat(double value) {
  if (!std::isfinite(value) || std::fabs(value) > 9.2e18)
    RangeError(FloatToStr(value), std::to_string(std::numeric_limits<std::int64_t>::min()),
               std::to_string(std::numeric_limits<std::int64_t>::max()));
  SetAsLargeInt(std::llround(value));
}

TVariant TLargeintField::Value() const {
  char buf[8];
  if (!GetData(buf)) return {};
  return Load<std::int64_t>(buf);
}

void TLargeintField::DoGetText(std::string& text, bool display_text) const {
  char buf[8];
  if (!GetData(buf)) {
    text.clear();
    return;
  }
  const std::string& format = TextFormat(display_text);
  const std::int64_t v = Load<std::int64_t>(buf);
  text = format.empty() ? std::to_string(v) : FormatFloat(format, static_cast<double>(v));
}

// ---- Floats -------------------------------------------------------------------------

std::string TFloatField::AsString() const {
  char buf[8];
  return GetData(buf) ? FloatToStr(Load<double>(buf)) : std::string();
}

void TFloatField::SetAsString(std::string_view value) {
  if (value.empty()) {
    Clear();
    return;
  }
  double v;
  if (!TryStrToFloat(value, v))
    DatabaseError(Format(msg::kInvalidFloatValue, {value, DisplayName()}));
  SetAsFloat(v);
}

std::int32_t TFloatField::AsInteger() const {
  // Rounded first, so 2.5 reads as 3; the negated comparison also rejects NaN, because every
  // comparison with NaN is false.
  const double v = std::round(AsFloat());
  if (!(v >= std::numeric_limits<std::int32_t>::min() &&
        v <= std::numeric_limits<std::int32_t>::max()))
    AccessError("Integer");
  return static_cast<std::int32_t>(v);
}

std::int64_t TFloatField::AsLargeInt() const {
  const double v = std::round(AsFloat());
  // 9.2e18 stays below the int64 limit of about 9.22e18, so the cast that follows is defined.
  if (!(std::fabs(v) < 9.2e18)) AccessError("Largeint");
  return static_cast<std::int64_t>(v);
}

double TFloatField::AsFloat() const {
  char buf[8];
  return GetData(buf) ? Load<double>(buf) : 0.0;
}

void TFloatField::SetAsFloat(double value) {
  // Infinities and NaN are refused before the limits are checked; the limits apply only when
  // either is nonzero.
  if (!std::isfinite(value))
    DatabaseError(Format(msg::kInvalidFloatValue, {FloatToStr(value), DisplayName()}));
  if ((MinValue != 0 || MaxValue != 0) && (value < MinValue || value > MaxValue))
    RangeError(FloatToStr(value), FloatToStr(MinValue), FloatToStr(MaxValue));
  char buf[8];
  Store(buf, value);
  SetData(buf);
}

TVariant TFloatField::Value() const {
  char buf[8];
  if (!GetData(buf)) return {};
  return Load<double>(buf);
}

void TFloatField::DoGetText(std::string& text, bool display_text) const {
  char buf[8];
  if (!GetData(buf)) {
    text.clear();
    return;
  }
  const std::string& format = TextFormat(display_text);
  const double v = Load<double>(buf);
  // FloatToStr keeps 15 significant digits, so a stored 0.1 + 0.2 shows as "0.3".
  text = format.empty() ? FloatToStr(v) : FormatFloat(format, v);
}

// ---- BCD ----------------------------------------------------------------------------

std::string TBCDField::AsString() const {
  std::uint8_t buf[kBcdSize];
  return GetData(buf) ? BcdToStr(ReadBcd(buf)) : std::string();
}

void TBCDField::SetAsString(std::string_view value) {
  if (value.empty()) {
    Clear();
    return;
  }
  TBcd v;
  // The text is parsed into a BCD value checked against the field's Size(); text that does not fit
  // is reported as an invalid BCD value.
  if (!TryStrToBcd(value, Size(), v))
    DatabaseError(Format(msg::kInvalidBcdValue, {value, DisplayName()}));
  std::uint8_t buf[kBcdSize];
  WriteBcd(v, buf);
  SetData(buf);
}

std::int32_t TBCDField::AsInteger() const {
  // Integer access goes through the double form of the BCD value and rounds as the float field
  // does.
  const double v = std::round(AsFloat());
  if (!(v >= std::numeric_limits<std::int32_t>::min() &&
        v <= std::numeric_limits<std::int32_t>::max()))
    AccessError("Integer");
  return static_cast<std::int32_t>(v);
}

std::int64_t TBCDField::AsLargeInt() const {
  const double v = std::round(AsFloat());
  if (!(std::fabs(v) < 9.2e18)) AccessError("Largeint");
  return static_cast<std::int64_t>(v);
}

double TBCDField::AsFloat() const {
  std::uint8_t buf[kBcdSize];
  return GetData(buf) ? BcdToDouble(ReadBcd(buf)) : 0.0;
}

void TBCDField::SetAsFloat(double value) {
  TBcd v;
  if (!TryDoubleToBcd(value, Size(), v))
    DatabaseError(Format(msg::kInvalidBcdValue, {FloatToStr(value), DisplayName()}));
  std::uint8_t buf[kBcdSize];
  WriteBcd(v, buf);
  SetData(buf);
}

TVariant TBCDField::Value() const {
  if (IsNull()) return {};
  return AsFloat();
}

void TBCDField::DoGetText(std::string& text, bool display_text) const {
  if (IsNull()) {
    text.clear();
    return;
  }
  const std::string& format = TextFormat(display_text);
  // Without a format the text comes from BcdToStr on the stored digits, not from the double, so no
  // binary rounding shows.
  text = format.empty() ? AsString() : FormatFloat(format, AsFloat());
}

// ---- Booleans -----------------------------------------------------------------------

std::string TBooleanField::AsString() const {
  char buf[2];
  if (!GetData(buf)) return {};
  // Stored as a 2-byte word; any nonzero word is true.
  return Load<std::uint16_t>(buf) ? FTrueText : FFalseText;
}

void TBooleanField::SetAsString(std::string_view value) {
  if (value.empty()) {
    Clear();
    return;
  }
  // The false text is tried before the true text, so input that matches both is taken as false.
  if (StartsWithText(FFalseText, value, true))
    SetAsBoolean(false);
  else if (StartsWithText(FTrueText, value, true))
    SetAsBoolean(true);
  else
    DatabaseError(Format(msg::kInvalidBoolValue, {value, DisplayName()}));
}

bool TBooleanField::AsBoolean() const {
  char buf[2];
  return GetData(buf) && Load<std::uint16_t>(buf) != 0;
}

void TBooleanField::SetAsBoolean(bool value) {
  char buf[2];
  Store<std::uint16_t>(buf, value ? 1 : 0);
  SetData(buf);
}

TVariant TBooleanField::Value() const {
  char buf[2];
  if (!GetData(buf)) return {};
  return Load<std::uint16_t>(buf) != 0;
}

void TBooleanField::SetDisplayValues(const std::string& values) {
  // "Yes;No" makes "Yes" the true text and "No" the false text; without ';' the whole string is
  // the true text and the false text is empty.
  const std::size_t semi = values.find(';');
  FTrueText = values.substr(0, semi);
  FFalseText = semi == std::string::npos ? std::string() : values.substr(semi + 1);
}

// ---- Dates and times ----------------------------------------------------------------

int TDateTimeField::DataSize() const {
  // Date-time values take 8 bytes (a double of milliseconds); dates and times take a 4-byte int32.
  return DataType() == ftDateTime ? 8 : 4;
}

TDateTime TDateTimeField::AsDateTime() const {
  char buf[8];
  if (!GetData(buf)) return 0;
  switch (DataType()) {
    case ftDate:
      // A date holds the day number, so 693595 reads as 1.0 (1899-12-31).
      return TimeStampToDateTime({0, Load<std::int32_t>(buf)});
    case ftTime:
      // A time holds milliseconds since midnight, joined to the day of TDateTime 0, so 43200000
      // reads as 0.5.
      return TimeStampToDateTime({Load<std::int32_t>(buf), kDateDelta});
    default:
      return TimeStampToDateTime(MSecsToTimeStamp(Load<double>(buf)));
  }
}

void TDateTimeField::SetAsDateTime(TDateTime value) {
  // The 3.0e6 bound rejects values far outside any calendar before DateTimeToTimeStamp sees them.
  if (!std::isfinite(value) || std::fabs(value) > 3.0e6)
    throw EConvertError(Format(msg::kInvalidDate, {FloatToStr(value)}));
  const TTimeStamp stamp = DateTimeToTimeStamp(value);
  // Time fields skip the date check and keep only the time of day: 1.75 is stored as 64800000
  // (18:00).
  if (DataType() != ftTime && (stamp.Date < 1 || stamp.Date > 3652059))  // years 1 .. 9999
    throw EConvertError(Format(msg::kInvalidDate, {FloatToStr(value)}));
  char buf[8] = {};
  switch (DataType()) {
    case ftDate:
      Store(buf, stamp.Date);
      break;
    case ftTime:
      Store(buf, stamp.Time);
      break;
    default:
      Store(buf, TimeStampToMSecs(stamp));
      break;
  }
  SetData(buf);
}

std::string TDateTimeField::AsString() const {
  std::string text;
  // Uses the edit text (display_text false), so DisplayFormat never affects AsString.
  DoGetText(text, false);
  return text;
}

void TDateTimeField::SetAsString(std::string_view value) {
  // Text of only blanks makes the field null.
  if (Trim(value).empty()) {
    Clear();
    return;
  }
  // The parser follows the data type: a time field takes "12:30", and a date field takes a date
  // alone.
  switch (DataType()) {
    case ftDate:
      SetAsDateTime(StrToDate(value));
      break;
    case ftTime:
      SetAsDateTime(StrToTime(value));
      break;
    default:
      SetAsDateTime(StrToDateTime(value));
      break;
  }
}

TVariant TDateTimeField::Value() const {
  if (IsNull()) return {};
  return AsDateTime();
}

void TDateTimeField::DoGetText(std::string& text, bool display_text) const {
  if (IsNull()) {
    text.clear();
    return;
  }
  const TDateTime v = AsDateTime();
  // DisplayFormat shapes only the display text; the edit text keeps the default texts below.
  if (display_text && !DisplayFormat.empty()) {
    text = FormatDateTime(DisplayFormat, v);
    return;
  }
  switch (DataType()) {
    case ftDate:
      text = DateToStr(v);
      break;
    case ftTime:
      text = TimeToStr(v);
      break;
    default:
      text = DateTimeToStr(v);
      break;
  }
}

// ---- Bytes --------------------------------------------------------------------------

std::string TBinaryField::AsString() const {
  // At least 2 bytes so the length prefix can always be read; the fixed-length branch returns
  // exactly DataSize bytes, trailing zeros included.
  std::vector<char> buf(static_cast<std::size_t>(std::max(DataSize(), 2)), '\0');
  if (!GetData(buf.data())) return {};
  if (DataType() == ftVarBytes) {
    // Variable bytes start with a 2-byte length, capped at Size() - 2: with Size 10 and a stored
    // length of 20 only 8 bytes come back.
    const std::size_t n = std::min<std::size_t>(Load<std::uint16_t>(buf.data()),
                                                static_cast<std::size_t>(std::max(0, Size() - 2)));
    return std::string(buf.data() + 2, n);
  }
  return std::string(buf.data(), buf.size() > static_cast<std::size_t>(DataSize())
                                     ? static_cast<std::size_t>(DataSize())
                                     : buf.size());
}

void TBinaryField::SetAsString(std::string_view value) {
  // For variable bytes Size() includes the 2-byte prefix, so Size 10 leaves room for 8 bytes;
  // fixed bytes use all of Size().
  const std::size_t room = DataType() == ftVarBytes
                               ? static_cast<std::size_t>(std::max(0, Size() - 2))
                               : static_cast<std::size_t>(Size());
  // Longer values are refused rather than cut; shorter fixed values are padded with zero bytes.
  if (value.size() > room) DatabaseError(Format(msg::kValueTooLong, {DisplayName()}));
  std::vector<char> buf(static_cast<std::size_t>(std::max(DataSize(), 2)), '\0');
  if (DataType() == ftVarBytes) {
    Store(buf.data(), static_cast<std::uint16_t>(value.size()));
    std::memcpy(buf.data() + 2, value.data(), value.size());
  } else {
    std::memcpy(buf.data(), value.data(), value.size());
  }
  SetData(buf.data());
}

TVariant TBinaryField::Value() const {
  if (IsNull()) return {};
  return AsString();
}

// ---- BLOBs --------------------------------------------------------------------------

void TBlobField::Clear() {
  // Needs the data set, since the content lives in its blob stream and not in the record bytes.
  if (!DataSet()) DatabaseError(Format(msg::kFieldNoDataSet, {DisplayName()}));
  DataSet()->CreateBlobStream(*this, bmWrite);  // a write stream starts empty
}

std::string TBlobField::AsString() const {
  if (!DataSet()) DatabaseError(Format(msg::kFieldNoDataSet, {DisplayName()}));
  if (IsNull()) return {};
  // CreateBlobStream takes a non-const field, hence the const_cast; the stream is opened only for
  // reading.
  auto stream = DataSet()->CreateBlobStream(const_cast<TBlobField&>(*this), bmRead);
  return stream->ReadAll();
}

void TBlobField::SetAsString(std::string_view value) {
  if (!DataSet()) DatabaseError(Format(msg::kFieldNoDataSet, {DisplayName()}));
  auto stream = DataSet()->CreateBlobStream(*this, bmWrite);
  stream->WriteBuffer(value.data(), static_cast<std::int64_t>(value.size()));
}

TVariant TBlobField::Value() const {
  if (IsNull()) return {};
  return AsString();
}

std::int64_t TBlobField::BlobSize() const {
  // A null BLOB counts as 0 bytes without opening a stream.
  if (IsNull()) return 0;
  auto stream = DataSet()->CreateBlobStream(const_cast<TBlobField&>(*this), bmRead);
  return stream->Size();
}

void TBlobField::LoadFromStream(TStream& stream) {
  // Rewinds first, so the whole stream is loaded whatever its current position.
  stream.SetPosition(0);
  SetAsString(stream.ReadAll());
}

void TBlobField::SaveToStream(TStream& stream) const {
  const std::string data = AsString();
  stream.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
}

void TBlobField::LoadFromFile(const std::string& path) {
  // The file is opened for reading and its whole content replaces the field's value.
  TFileStream file(path, fmOpenRead);
  LoadFromStream(file);
}

void TBlobField::SaveToFile(const std::string& path) const {
  // fmCreate creates the file, and the field's bytes are then written to it.
  TFileStream file(path, fmCreate);
  SaveToStream(file);
}

void TBlobField::DoGetText(std::string& text, bool) const {
  // Shows the type name in parentheses, upper-cased when the field holds data, so that empty and
  // filled BLOBs look different.
  std::string name = FieldTypeName(DataType());
  if (!IsNull()) name = UpperCaseAscii(name);
  text = "(" + name + ")";
}

void TMemoField::DoGetText(std::string& text, bool display_text) const {
  // The display text is the bracketed type marker; the edit text is the memo's content.
  if (display_text)
    TBlobField::DoGetText(text, true);
  else
    text = AsString();
}

}  // namespace dataset
