/*
 * Converts between framework field kinds and index options and the engine's binary field and index
 * descriptors. EngineFieldType and BuildFieldDesc fill field descriptors for table creation.
 * FieldKindOf and AddFieldDefsFromDescriptors read them back into field definitions.
 * BuildIndexDesc, BuildTextIndexDesc and IndexDefFromDescriptor do the same for indexes. Each
 * builder starts from a zero-filled buffer and writes through a view, so any byte it does not set
 * stays 0. Index key fields are stored as 1-based positions in the field list, and descriptors are
 * read back by matching those numbers against each definition's FieldNo.
 */
#include "engine/components/field_mapping.h"

#include "base/database_error.h"
#include "dataset/db_messages.h"
#include "dataset/text_utils.h"
#include "base/field_type.h"

namespace rizoda {

using namespace dataset;

// Several kinds share one engine type. GUIDs are stored as plain strings, and the OLE and Oracle
// kinds as plain BLOBs, so reading back does not restore the original kind.
TEngineFieldType EngineFieldType(TFieldType kind) {
  switch (kind) {
    case ftString:
    case ftGuid:
      return {kTypeString, kSubtypeNone};
    case ftFixedChar:
      return {kTypeString, kSubtypeFixedChar};
    case ftWideString:
      return {kTypeString, kSubtypeWideString};
    case ftSmallint:
      return {kTypeSmallint, 0};
    case ftInteger:
      return {kTypeInteger, 0};
    case ftWord:
      return {kTypeWord, 0};
    case ftBoolean:
      return {kTypeBoolean, 0};
    case ftFloat:
      return {kTypeFloat, 0};
    case ftCurrency:
      return {kTypeFloat, kSubtypeMoney};
    case ftBCD:
      return {kTypeBCD, 0};
    case ftDate:
      return {kTypeDate, 0};
    case ftTime:
      return {kTypeTime, 0};
    case ftDateTime:
      return {kTypeTimestamp, 0};
    case ftBytes:
      return {kTypeBytes, 0};
    case ftVarBytes:
      return {kTypeVarBytes, 0};
    case ftAutoInc:
      return {kTypeInteger, kSubtypeAutoInc};
    case ftBlob:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftOraBlob:
    case ftOraClob:
      return {kTypeBlob, 0};
    case ftMemo:
      return {kTypeBlob, kSubtypeMemo};
    case ftGraphic:
      return {kTypeBlob, kSubtypeGraphic};
    case ftFmtMemo:
      return {kTypeBlob, kSubtypeFmtMemo};
    case ftTypedBinary:
      return {kTypeBlob, kSubtypeTypedBinary};
    case ftCursor:
      return {kTypeCursor, 0};
    case ftLargeint:
      return {kTypeLargeint, 0};
    case ftADT:
      // The codes 20 to 23 are the same numbers FieldKindOf maps back to ADT, array, reference and
      // dataset.
      return {20, 0};
    case ftArray:
      return {21, 0};
    case ftReference:
      return {22, 0};
    case ftDataSet:
      return {23, 0};
    default:  // unknown, variant, interface, dispatch interface
      return {0, 0};
  }
}

// This is not an exact inverse of EngineFieldType. Any string subtype other than fixed-char,
// including the wide-string subtype, comes back as ftString, and the cursor type is not among the
// cases listed here. Only strings, bytes and varbytes carry their declared size.
std::optional<TFieldKindOf> FieldKindOf(std::uint8_t type, std::uint8_t subtype, std::uint8_t size,
                                        std::uint8_t scale) {
  switch (type) {
    case kTypeString:
      return TFieldKindOf{subtype == kSubtypeFixedChar ? ftFixedChar : ftString, size};
    case kTypeDate:
      return TFieldKindOf{ftDate};
    case kTypeBlob:
      switch (subtype) {
        case kSubtypeMemo:
          return TFieldKindOf{ftMemo};
        case kSubtypeFmtMemo:
          return TFieldKindOf{ftFmtMemo};
        case kSubtypeGraphic:
          return TFieldKindOf{ftGraphic};
        case kSubtypeTypedBinary:
          return TFieldKindOf{ftTypedBinary};
        default:
          return TFieldKindOf{ftBlob};
      }
    case kTypeBoolean:
      return TFieldKindOf{ftBoolean};
    case kTypeSmallint:
      return TFieldKindOf{ftSmallint};
    case kTypeInteger:
      return TFieldKindOf{subtype == kSubtypeAutoInc ? ftAutoInc : ftInteger};
    case kTypeFloat:
      return TFieldKindOf{subtype == kSubtypeMoney ? ftCurrency : ftFloat};
    case kTypeBCD:
      // For BCD, Size takes the descriptor's scale byte and Precision is always 32.
      return TFieldKindOf{ftBCD, scale, 32};
    case kTypeBytes:
      return TFieldKindOf{ftBytes, size};
    case kTypeTime:
      return TFieldKindOf{ftTime};
    case kTypeTimestamp:
      return TFieldKindOf{ftDateTime};
    case kTypeWord:
      return TFieldKindOf{ftWord};
    case kTypeUInt32:
      // An unsigned 32-bit engine field is read back as a plain integer field.
      return TFieldKindOf{ftInteger};
    case kTypeVarBytes:
      return TFieldKindOf{ftVarBytes, size};
    case kTypeLargeint:
    // Code 19 is read back as a largeint, just like kTypeLargeint.
    case 19:
      return TFieldKindOf{ftLargeint};
    case 20:
      return TFieldKindOf{ftADT};
    case 21:
      return TFieldKindOf{ftArray};
    case 22:
      return TFieldKindOf{ftReference};
    case 23:
      return TFieldKindOf{ftDataSet};
    default:  // 14, 16, 17 and above 23
      return std::nullopt;
  }
}

// `position` becomes the engine field number, which BuildIndexDesc relies on when it stores index
// + 1 as a key field. The name is cut to kFieldNameCapacity bytes without splitting a double-byte
// character.
TFieldDescBuffer BuildFieldDesc(const TFieldDef& definition, int position) {
  TFieldDescBuffer bytes{};
  TFieldDescView view(bytes.data());
  const TEngineFieldType engine = EngineFieldType(definition.DataType);
  view.SetFieldNo(static_cast<std::uint16_t>(position));
  view.SetName(CutAtCharBoundary(definition.Name, kFieldNameCapacity));
  view.SetType(engine.Type);
  view.SetSubType(engine.SubType);
  switch (definition.DataType) {
    case ftString:
    case ftFixedChar:
    case ftBytes:
    case ftVarBytes:
      // Sizes beyond a byte are left for the engine's checks to refuse.
      view.SetSize(static_cast<std::uint8_t>(std::clamp(definition.Size, 0, 255)));
      break;
    case ftBCD:
      // A BCD definition's Size is written as the scale, clamped like the sizes above, and its
      // declared size stays 0.
      view.SetScale(static_cast<std::uint8_t>(std::clamp(definition.Size, 0, 255)));
      break;
    default:
      break;
  }
  view.SetRequired(definition.Required);
  return bytes;
}

// Descriptors are processed in order, so a name is checked only against definitions already in
// `defs` or added earlier in this loop.
void AddFieldDefsFromDescriptors(TFieldDefs& defs, std::span<const TFieldDescBuffer> descriptors) {
  for (const TFieldDescBuffer& bytes : descriptors) {
    TConstFieldDescView view(bytes.data());
    if (view.Computed()) continue;
    const auto kind = FieldKindOf(view.Type(), view.SubType(), view.Size(), view.Scale());
    if (!kind) continue;
    std::string name(view.Name());
    if (defs.IndexOf(name) >= 0) {
      for (int n = 1;; ++n) {
        // With "Total" and "Total_1" already present, the loop tries "Total_1", then takes
        // "Total_2".
        std::string candidate = name + "_" + std::to_string(n);
        if (defs.IndexOf(candidate) < 0) {
          name = std::move(candidate);
          break;
        }
      }
    }
    TFieldDef& def =
        defs.AddFieldDef(name, kind->Kind, kind->Size, view.Required(), view.FieldNo());
    // Precision and InternalCalcField are not among AddFieldDef's arguments, so they are set on
    // the returned definition.
    def.Precision = kind->Precision;
    def.InternalCalcField = false;
  }
}

// The descending flag applies to the whole index, so it is copied into every one of the
// kMaxKeyFields per-field flags, not only the slots in use.
TIndexDescBuffer BuildIndexDesc(const TIndexDef& definition, const TFieldDefs& fields) {
  TIndexDescBuffer bytes{};
  TIndexDescView view(bytes.data());
  view.SetIndexName(CutAtCharBoundary(definition.Name, kIndexNameCapacity));
  const bool descending = definition.Options.Contains(ixDescending);
  view.SetDescending(descending);
  view.SetCaseInsensitive(definition.Options.Contains(ixCaseInsensitive));
  view.SetUnique(definition.Options.Contains(ixUnique));
  for (int i = 0; i < kMaxKeyFields; ++i) view.SetDescendingField(i, descending);
  const std::vector<std::string> names = SplitFieldList(definition.Fields);
  int count = 0;
  for (const std::string& name : names) {
    // The key stores the field's 0-based position in `fields` plus one. This matches the engine
    // field numbers only when the descriptors were built with BuildFieldDesc at positions 1..n in
    // that same order.
    const int index = fields.IndexOf(name);
    if (index < 0) DatabaseError(Format(msg::kFieldNotFound, {name}));
    // Names beyond kMaxKeyFields are still looked up, so a missing one still raises, but they are
    // not stored, and the count below is capped at the limit.
    if (count < kMaxKeyFields) view.SetKeyField(count, static_cast<std::uint16_t>(index + 1));
    ++count;
  }
  view.SetKeyFieldCount(static_cast<std::uint8_t>(std::min(count, kMaxKeyFields)));
  view.SetCompression(0);
  return bytes;
}

// Only the name and compression are set; every other byte, including the key-field count, stays
// zero.
TIndexDescBuffer BuildTextIndexDesc() {
  TIndexDescBuffer bytes{};
  TIndexDescView view(bytes.data());
  view.SetIndexName(kSysTextName);
  view.SetCompression(3);
  return bytes;
}

TIndexDef IndexDefFromDescriptor(const TIndexDescBuffer& descriptor, int slot,
                                 const TFieldDefs& fields) {
  // The view needs a mutable pointer, so it reads from a local copy and the caller's descriptor is
  // left untouched.
  TIndexDescBuffer copy = descriptor;
  TIndexDescView view(copy.data());
  std::string names;
  const int count = std::min<int>(view.KeyFieldCount(), kMaxKeyFields);
  for (int i = 0; i < count; ++i) {
    const int number = view.KeyField(i);
    const TFieldDef* def = nullptr;
    // The scan covers every definition, and the last one with a matching FieldNo wins. A key
    // number without any match is skipped, so the joined list can name fewer fields than the key
    // count.
    for (int j = 0; j < fields.Count(); ++j)
      if (fields[j].FieldNo == number) def = &fields[j];
    if (!def) continue;
    if (!names.empty()) names += ';';
    names += def->Name;
  }
  TIndexOptions options;
  if (slot == kPrimarySlot) options.Include(ixPrimary);
  if (view.Unique()) options.Include(ixUnique);
  if (view.Descending()) options.Include(ixDescending);
  if (view.CaseInsensitive()) options.Include(ixCaseInsensitive);
  return TIndexDef(std::string(view.IndexName()), names, options);
}

}  // namespace rizoda
