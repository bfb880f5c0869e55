// `TFieldShape`: what the index layer needs to know about one field of a
// table (number, name, type, sizes, place in the record), taken from its
// 768-byte descriptor. The key builder, descriptor checks and header
// verification work on lists of these, so the index layer does not depend on
// the data file's classes. A plain value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "engine/storage/data_file_layout.h"

namespace rizoda {

struct TFieldShape {
  std::uint16_t FieldNo = 0;  // 1-based
  std::string Name;
  std::uint8_t Type = 0;
  std::uint8_t SubType = 0;
  std::uint8_t Size = 0;      // declared size
  std::uint8_t PhysSize = 0;  // bytes of the value in the record
  std::uint16_t Offset = 0;   // null-flag byte; 5 (no flag) for auto-increment

  static TFieldShape Of(const TFieldDescView& desc) {
    return {desc.FieldNo(), std::string(desc.Name()), desc.Type(),  desc.SubType(),
            desc.Size(),    desc.PhysSize(),          desc.Offset()};
  }

  bool IsAutoIncrement() const { return IsAutoInc(Type, SubType); }
  bool IsBlob() const { return Type == kTypeBlob; }
  bool IsMemo() const { return Type == kTypeBlob && SubType == kSubtypeMemo; }
  // Width of the field's value in a key: BCD keys hold 8 bytes of
  // ten-thousandths, every other type its physical size.
  std::uint16_t KeyWidth() const { return Type == kTypeBCD ? 8 : PhysSize; }
  // Offset of the value bytes in the record: an auto-increment field is the
  // RowId of the record header and has no null flag.
  std::size_t DataOffset() const {
    return IsAutoIncrement() ? rec::kRowId : static_cast<std::size_t>(Offset) + 1;
  }
};

// The field numbered `field_no` in `fields`, or nullptr.
inline const TFieldShape* FindFieldShape(std::span<const TFieldShape> fields,
                                         std::uint16_t field_no) {
  if (field_no >= 1 && field_no <= fields.size() && fields[field_no - 1u].FieldNo == field_no)
    return &fields[field_no - 1u];
  for (const TFieldShape& f : fields) {
    if (f.FieldNo == field_no) return &f;
  }
  return nullptr;
}

}  // namespace rizoda
