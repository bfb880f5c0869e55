// Computed fields: a cursor's own fields whose values come from expressions
// over the other fields of the same buffer, in the filter expression
// language. They live after the physical record and never reach the table.
#include <cstring>

#include "base/engine_error.h"
#include "engine/cursor/cursor_write_state.h"
#include "engine/expr/exp_evaluate.h"
#include "engine/expr/exp_type_check.h"
#include "engine/expr/exp_value.h"
#include "engine/expr/expression_parser.h"
#include "engine/table/data_directory.h"
#include "engine/storage/record_image.h"
#include "platform/cp932.h"

namespace rizoda {

namespace {

// Field names ignore the case of ASCII letters; both bytes of a double-byte
// character count as they are.
bool SameName(std::string_view a, std::string_view b) {
  return platform::SameTextAscii(a, b);
}

}  // namespace

// The fields of one record buffer as an expression reads them; a BLOB field
// read by an expression is read whole (open BLOB buffers of the cursor
// first).
class TComputedSource final : public TExpRecordSource, public TExpColumnResolver {
 public:
  // The source keeps only a reference to the cursor. SetBuffer and SetVisibleFields must be called
  // before an expression reads through it, as AddComputedFields and EvaluateComputedFields do.
  explicit TComputedSource(const TDataCursor& cursor) : FCursor(cursor) {}
  void SetBuffer(const std::uint8_t* buffer) { FBuffer = buffer; }
  void SetVisibleFields(int count) { FVisible = count; }

  // The field number is the cursor's own, computed fields included. The null flag, data and size
  // are read from the buffer last given to SetBuffer.
  TExpFieldBytes FieldBytes(int field_no) const override {
    const TFieldBytes b = rizoda::FieldBytes(FCursor.FieldDesc(field_no), FBuffer);
    return {b.Null, b.Data, b.Size};
  }
  std::string_view BlobValue(int field_no) const override;
  // The table qualifier is ignored. Only the first FVisible fields are searched, and the first
  // name match wins. Because AddComputedFields sets FVisible to the field count before its batch
  // is appended, an expression can name table fields and fields added by earlier calls, but not
  // itself or another field of the same call.
  bool ResolveColumn(std::string_view table, std::string_view name,
                     TExpColumnInfo& info) const override {
    (void)table;
    for (int i = 1; i <= FVisible; ++i) {
      TConstFieldDescView d = FCursor.FieldDesc(i);
      if (!SameName(d.Name(), name)) continue;
      info = {i, d.Type(), d.SubType(), d.Size(), d.Scale()};
      return true;
    }
    return false;
  }
  // No field read through this source counts as text-indexed.
  bool InTextIndex(int field_no) const override {
    (void)field_no;
    return false;
  }

  // AddComputedFields sets this to a capture-free lambda that calls the cursor's BlobOfHandle.
  // While it is null, a negative handle reads as an empty value.
  TBlobBuffer* (*FBlobOf)(const TDataCursor&, std::int32_t) = nullptr;

 private:
  const TDataCursor& FCursor;
  const std::uint8_t* FBuffer = nullptr;
  int FVisible = 0;
  // Holds the bytes of the last BLOB read. The view that BlobValue returns is good only until its
  // next call.
  mutable std::string FBlob;
};

// One source and one evaluator serve every computed field of the cursor. Fields holds the parsed
// fields in the order they were added, and that is the order of evaluation.
struct TDataCursor::TComputedState {
  explicit TComputedState(const TDataCursor& cursor) : Source(cursor), Evaluator(cursor.Locale()) {}
  struct TField {
    int FieldNo = 0;
    TComputedFieldDefinition Definition;
    TExpTokenPtr Tree;
  };
  std::vector<TField> Fields;
  TComputedSource Source;
  TExpEvaluator Evaluator;
  // Set while EvaluateComputedFields runs, so a nested call on the same cursor returns at once
  // instead of recursing.
  bool Running = false;
};

void TDataCursor::TComputedStateDeleter::operator()(TComputedState* state) const noexcept {
  delete state;
}

// A negative first word is an open buffer's handle, and the buffer's current value is returned. A
// positive word is the stored chain's first block, read together with the second word. Zero, an
// unknown handle or a table without a BLOB file gives an empty value, and a null field gives an
// empty view.
std::string_view TComputedSource::BlobValue(int field_no) const {
  FBlob.clear();
  const TFieldBytes b = rizoda::FieldBytes(FCursor.FieldDesc(field_no), FBuffer);
  if (b.Null) return {};
  const std::int32_t ref = GetLEI32(b.Data);
  if (ref < 0 && FBlobOf != nullptr) {
    if (TBlobBuffer* blob = FBlobOf(FCursor, ref)) {
      auto v = blob->Value();
      FBlob.assign(v.begin(), v.end());
    }
  } else if (ref > 0 && FCursor.Table().BlobFile() != nullptr) {
    std::vector<std::uint8_t> value;
    FCursor.Table().BlobFile()->ReadChain(nullptr, ref, GetLEI32(b.Data + 4), value);
    FBlob.assign(value.begin(), value.end());
  }
  return {FBlob.c_str(), FBlob.size()};
}

void TDataCursor::AddComputedFields(const std::vector<TComputedFieldDefinition>& fields) {
  RequireOpen();
  // Fields of an earlier opening are gone (the descriptors were loaded anew).
  if (!FHasComputed) FComputed.reset();
  if (!FComputed) FComputed.reset(new TComputedState(*this));
  TComputedState& state = *FComputed;
  // A lambda without captures converts to the plain function pointer that FBlobOf holds.
  state.Source.FBlobOf = [](const TDataCursor& c, std::int32_t h) { return c.BlobOfHandle(h); };
  // Checked whole first: nothing is added when one of them is refused.
  std::vector<TFieldDescBytes> descs;
  std::vector<TComputedState::TField> made;
  // Computed fields are laid out after the current record, each as a flag byte followed by its
  // physical bytes. For example, with FRecordSize 100 and a 4-byte field, the field sits at offset
  // 100 and the next one at 105.
  std::uint32_t offset = FRecordSize;
  const int first = FFieldCount + 1;
  for (const TComputedFieldDefinition& f : fields) {
    const int number = first + static_cast<int>(descs.size());
    auto fail = [&](std::uint16_t code) {
      RaiseEngineError(
          code, {.field = f.Name, .table = FTable->TableName(), .database = FDirectory.Path()});
    };
    const bool sized = f.Type == kTypeString || f.Type == kTypeBytes || f.Type == kTypeVarBytes;
    // Types from 1 to kTypeLargeint are accepted, except BLOB. String and byte types also need a
    // size from 1 to kMaxDeclaredSize.
    if (f.Type == 0 || f.Type > kTypeLargeint || f.Type == kTypeBlob ||
        (sized && (f.Size < 1 || f.Size > kMaxDeclaredSize))) {
      fail(RIZODA_INVALIDFLDTYPE);
    }
    bool taken = false;
    // The name is checked against every existing field, earlier computed ones included, and
    // against the fields already accepted in this batch.
    for (int i = 1; i < first; ++i) taken = taken || SameName(FieldDesc(i).Name(), f.Name);
    for (const TFieldDescBytes& d : descs) {
      taken = taken || SameName(TConstFieldDescView(d.data()).Name(), f.Name);
    }
    if (f.Name.empty() || taken) fail(RIZODA_OUTOFRANGE);
    const std::uint8_t phys = PhysicalSize(f.Type, sized ? f.Size : 0);
    // Offsets are 16-bit, so the record with this field must end at or below 0xFFFF.
    if (offset + 1 + phys > 0xFFFF) fail(RIZODA_RECTOOBIG);
    TFieldDescBytes bytes{};
    TFieldDescView d(bytes.data());
    d.SetFieldNo(static_cast<std::uint16_t>(number));
    d.SetName(f.Name);
    d.SetType(f.Type);
    d.SetSubType(f.SubType);
    d.SetSize(sized ? f.Size : 0);
    d.SetPhysSize(phys);
    d.SetOffset(static_cast<std::uint16_t>(offset));
    d.SetComputed(true);
    offset += 1u + phys;

    // A syntax or type error is raised with the filter-error code, naming the table.
    TExpressionParser parser({.Code = RIZODA_INVALIDFILTER,
                              .Table = FTable->TableName(),
                              .Phrase = "computed field expression"});
    parser.SetText(f.Expression);
    parser.NextToken();
    TExpTokenPtr tree = parser.ParseExpression(kFilterParseFlags);
    if (!tree) parser.Errors().Raise("Expression expected");
    state.Source.SetVisibleFields(FFieldCount);
    CheckTypes(tree, state.Source, parser.Errors());
    descs.push_back(bytes);
    made.push_back({number, f, std::move(tree)});
  }
  // Descriptors, shapes and qualified names are appended only after every field has passed, in
  // step with each other. Each qualified name is the table name, a dot and the field name.
  for (std::size_t i = 0; i < descs.size(); ++i) {
    FFieldDescriptors.push_back(descs[i]);
    TConstFieldDescView d(FFieldDescriptors.back().data());
    FFieldShapes.push_back(TFieldShape::Of(TFieldDescView(FFieldDescriptors.back().data())));
    FQualifiedNames.push_back(FTable->TableName() + "." + std::string(d.Name()));
    state.Fields.push_back(std::move(made[i]));
  }
  FFieldCount += static_cast<int>(descs.size());
  // The current record buffer is resized to the new size and the record is loaded again.
  FRecordSize = static_cast<std::uint16_t>(offset);
  FHasComputed = FHasComputed || !descs.empty();
  FCurrentRecord->Resize(FRecordSize);
  LoadRecord(TDir::kForward);
}

// A source without computed fields leaves the clone as it is. Otherwise the clone's field lists
// are cut back to the table's fields, and the source's definitions are parsed and checked again on
// the clone.
void TDataCursor::CopyComputedFields(const TDataCursor& source) {
  if (!source.FComputed || source.FComputed->Fields.empty()) return;
  // The clone's descriptors are the table's again; the computed ones follow.
  FFieldDescriptors.resize(static_cast<std::size_t>(FTable->DataFile().FieldCount()));
  FFieldShapes.resize(FFieldDescriptors.size());
  FQualifiedNames.resize(FFieldDescriptors.size());
  FFieldCount = FTable->DataFile().FieldCount();
  FRecordSize = FTable->DataFile().RecordSize();
  std::vector<TComputedFieldDefinition> fields;
  for (const auto& f : source.FComputed->Fields) fields.push_back(f.Definition);
  AddComputedFields(fields);
}

void TDataCursor::EvaluateComputedFields(std::uint8_t* buffer) const {
  // This does nothing for a null buffer, for a cursor without computed fields, or while an
  // evaluation is already running. The guard clears Running even when an evaluation throws.
  if (!FHasComputed || buffer == nullptr || !FComputed || FComputed->Running) return;
  TComputedState& state = *FComputed;
  state.Running = true;
  struct TGuard {
    bool& Flag;
    ~TGuard() { Flag = false; }
  } guard{state.Running};
  state.Source.SetBuffer(buffer);
  std::vector<std::uint8_t> bytes;
  for (TComputedState::TField& f : state.Fields) {
    TConstFieldDescView d = FieldDesc(f.FieldNo);
    const TExpValue& value = state.Evaluator.Value(*f.Tree, &state.Source);
    const TExpType target{d.Type(), d.SubType(), d.Size(), d.Scale()};
    TExpValue converted;
    // The result is converted to the field's declared type only when it is not null.
    if (!value.Null) ConvertValue(value, f.Tree->Result, converted, target);
    if (converted.Null) {
      SetFieldValue(f.FieldNo, buffer, nullptr, true);
      continue;
    }
    // A string field is set from the converted text as a C string.
    if (d.Type() == kTypeString) {
      const std::string text(converted.Text);
      SetFieldValue(f.FieldNo, buffer, text.c_str(), true);
      continue;
    }
    // Other types take the encoded value cut or zero-padded to PhysSize. For example, 4 encoded
    // bytes in an 8-byte field leave the last 4 bytes zero.
    const std::string encoded = ValueAsBytes(converted, target);
    bytes.assign(d.PhysSize(), 0);
    std::memcpy(bytes.data(), encoded.data(), std::min<std::size_t>(encoded.size(), bytes.size()));
    // A Boolean is passed as a 16-bit 0 or 1, whatever the encoded bytes hold.
    if (d.Type() == kTypeBoolean) {
      const std::uint16_t b = converted.Int != 0 ? 1 : 0;
      SetFieldValue(f.FieldNo, buffer, &b, true);
    } else {
      SetFieldValue(f.FieldNo, buffer, bytes.data(), true);
    }
  }
}

}  // namespace rizoda
