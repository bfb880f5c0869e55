// Stand-ins for cursor operations that are still being built (record
// changes, BLOB access, emptying and deleting tables). They are weak: the
// cursor's own definitions replace them as they land, and until then the
// operation fails with a clear message instead of the program failing to
// link. Remove this file once the cursor defines them all.
#include "dataset/database_error.h"
#include "engine/cursor/data_cursor.h"

namespace rizoda {

namespace {
[[noreturn]] void Pending(const char* operation) {
  dataset::DatabaseError(std::string(operation) + " is not available in this build.");
}
}  // namespace

#define KVL_PENDING __attribute__((weak))
KVL_PENDING void TDataCursor::InitRecord(std::uint8_t*) {
  Pending("InitRecord");
}
KVL_PENDING int TDataCursor::CopyForAppend(std::uint8_t*) {
  Pending("CopyForAppend");
}
KVL_PENDING void TDataCursor::InsertRecord(std::uint8_t*, bool) {
  Pending("InsertRecord");
}
KVL_PENDING void TDataCursor::ModifyRecord(std::uint8_t*, bool, bool) {
  Pending("ModifyRecord");
}
KVL_PENDING void TDataCursor::DeleteRecord(std::uint8_t*, bool) {
  Pending("DeleteRecord");
}
KVL_PENDING void TDataCursor::CancelModify() {
  Pending("CancelModify");
}
KVL_PENDING void TDataCursor::EmptyTable() {
  Pending("EmptyTable");
}
KVL_PENDING void TDataCursor::DeleteTable() {
  Pending("DeleteTable");
}
KVL_PENDING int TDataCursor::OpenBlob(std::uint8_t*, int) {
  Pending("OpenBlob");
}
KVL_PENDING int TDataCursor::GetBlobSize(const std::uint8_t*, int, std::uint32_t&) {
  Pending("GetBlobSize");
}
KVL_PENDING int TDataCursor::ReadBlob(const std::uint8_t*, int, std::uint32_t, std::uint32_t,
                                      std::uint8_t*, std::uint32_t&) {
  Pending("ReadBlob");
}
KVL_PENDING int TDataCursor::WriteBlob(std::uint8_t*, int, std::uint32_t, std::uint32_t,
                                       const std::uint8_t*) {
  Pending("WriteBlob");
}
KVL_PENDING int TDataCursor::TruncateBlob(std::uint8_t*, int, std::uint32_t) {
  Pending("TruncateBlob");
}
KVL_PENDING int TDataCursor::CloseBlob(std::uint8_t*, int) {
  Pending("CloseBlob");
}
KVL_PENDING void TDataCursor::FreeBlobs() {}
#undef KVL_PENDING

}  // namespace rizoda
