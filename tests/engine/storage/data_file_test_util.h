// Helpers shared by the data-file tests: field descriptors, the check table
// and a hexadecimal notation for golden bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/engine_error.h"
#include "engine/cursor/descriptor_builders.h"
#include "engine/storage/data_file.h"
#include "engine/storage/record_image.h"

namespace kvltest {

// A descriptor for InitHeader: number, name, type, subtype, declared size
// and scale; everything else zero.
inline rizoda::TFieldDescBytes Field(std::uint16_t no, std::string_view name, std::uint8_t type,
                                     std::uint8_t subtype = 0, std::uint8_t size = 0,
                                     std::uint8_t scale = 0) {
  return rizoda::MakeFieldDesc(no, name, type, subtype, size, scale);
}

// The check table: SNo auto-increment, Book_ID integer.
inline std::vector<rizoda::TFieldDescBytes> CheckTableFields() {
  return {Field(1, "SNo", rizoda::kTypeInteger, rizoda::kSubtypeAutoInc),
          Field(2, "Book_ID", rizoda::kTypeInteger)};
}

// Inserts a check-table record as the cursor does: a slot, blanked with a
// new RowId, Book_ID = `book`, dirty and not yet written. Its number.
inline std::int32_t InsertCheckRecord(rizoda::TDataFile& file, std::int32_t book) {
  rizoda::TRecordPin pin;
  if (!file.AllocateSlot(nullptr, pin)) throw std::logic_error("no slot allocated");
  pin->Blank(pin->RecordNo(), true);
  rizoda::SetFieldValue(file.FieldDesc(2), pin->Image(), &book);
  pin->MarkDirty();
  return pin->RecordNo();
}

// "0a ff 10" -> bytes; blanks and line breaks are ignored.
inline std::string Hex(std::string_view text) {
  std::string out;
  int high = -1;
  for (char c : text) {
    int v = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

// `n` zero bytes.
inline std::string Zeros(std::size_t n) {
  return std::string(n, '\0');
}

inline std::string Bytes(const std::uint8_t* p, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

// Runs `body` and returns the engine code it raised (0 when none).
inline std::uint16_t CodeOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const rizoda::ERIZODAEngineError& e) {
    return e.EngineCode;
  }
  return 0;
}

// Runs `body` and returns the engine error it raised.
inline rizoda::ERIZODAEngineError ErrorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const rizoda::ERIZODAEngineError& e) {
    return e;
  }
  throw std::logic_error("no engine error raised");
}

}  // namespace kvltest
