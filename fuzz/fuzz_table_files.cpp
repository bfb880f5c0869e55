// Fuzzes opening and walking a table from damaged files. The input holds the
// images of a table's data, index and BLOB files (table_image.h); they are
// written as in-memory files of a registry of this program and the table is
// opened through a cursor, which verifies the headers. Then, in every index
// (primary, secondaries, Sys Deleted) and in physical order, the cursor walks
// forward and backward reading every field of every record (BLOB values
// whole), counts, goes to a position, seeks the keys of the records it met,
// follows a bookmark and walks a range; the text-index parameters are loaded.
//
// Every input must end in success or an ERIZODAEngineError: any other
// exception, a crash, a sanitizer report, a hang, or a walk that takes more
// steps than the files can hold keys or slots is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/engine_error.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expr/exp_evaluate.h"
#include "engine/expr/exp_filter.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/blob_file.h"
#include "base/byte_order.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_session.h"
#include "engine/storage/file_list.h"
#include "engine/storage/record_image.h"
#include "engine/storage/table_files.h"
#include "fuzz/table_image.h"

namespace {

using namespace rizoda;

constexpr std::string_view kTable = "T";

void Require(bool condition) {
  if (!condition) std::abort();
}

// KVL_FUZZ_VERBOSE set: what each input came to, on stderr (for replaying
// one input by hand).
bool Verbose() {
  static const bool verbose = std::getenv("KVL_FUZZ_VERBOSE") != nullptr;
  return verbose;
}

void Report(const char* where, const std::exception& e) {
  if (Verbose()) std::fprintf(stderr, "%s: %s\n", where, e.what());
}

TFileList& Registry() {
  static TFileList* registry = new TFileList();
  return *registry;
}

TDataSession& Session() {
  static TDataSession* session = [] {
    auto* s = new TDataSession(&Registry());
    s->Settings().TableLockAttempts = 2;
    s->Settings().TableLockRetryMs = 0;
    return s;
  }();
  return *session;
}

void PutFile(const std::string& name, std::string_view bytes) {
  TOpenedFile opened;
  Require(Registry().CreateFile(name, /*in_memory=*/true, false, &opened).Ok());
  if (!bytes.empty()) Require(opened.File->WriteAt(0, bytes.data(), bytes.size()).Ok());
  Require(Registry().CloseFile(opened.File, opened.Handle).Ok());
}

// The open cursor's table as filter expressions see it: its fields by name,
// and the record being walked (BLOB values read whole from the BLOB file).
class TCursorSource : public TExpColumnResolver, public TExpRecordSource {
 public:
  explicit TCursorSource(TDataCursor& cursor) : FCursor(cursor) {}

  void SetRecord(const std::uint8_t* record) {
    FRecord = record;
    FBlobs.assign(static_cast<std::size_t>(FCursor.FieldCount()) + 1, std::string());
  }
  std::string_view Blob(int field_no, std::string value) {
    return FBlobs[static_cast<std::size_t>(field_no)] = std::move(value);
  }

  bool ResolveColumn(std::string_view, std::string_view name, TExpColumnInfo& info) const override {
    for (int f = 1; f <= FCursor.FieldCount(); ++f) {
      TConstFieldDescView d = FCursor.FieldDesc(f);
      if (d.Name() != name) continue;
      info = {f, d.Type(), d.SubType(), d.Size(), d.Scale()};
      return true;
    }
    return false;
  }
  bool InTextIndex(int) const override { return false; }
  TExpFieldBytes FieldBytes(int field_no) const override {
    TFieldBytes b = rizoda::FieldBytes(FCursor.FieldDesc(field_no), FRecord);
    return {b.Null, b.Data, b.Size};
  }
  std::string_view BlobValue(int field_no) const override {
    return FBlobs[static_cast<std::size_t>(field_no)];
  }

 private:
  TDataCursor& FCursor;
  const std::uint8_t* FRecord = nullptr;
  std::vector<std::string> FBlobs;
};

class TWalker {
 public:
  TWalker(TDataCursor& cursor, std::int64_t step_limit)
      : FCursor(cursor),
        FLimit(step_limit),
        FRecord(cursor.RecordSize()),
        FSource(cursor),
        FEvaluator(cursor.Locale()) {
    CompileFilters();
  }

  void WalkAll() {
    const int secondaries = FCursor.SecondaryIndexCount();
    std::vector<int> slots;
    if (!FCursor.NoPrimaryIndex()) slots.push_back(kPrimarySlot);
    for (int s = 1; s <= secondaries; ++s) slots.push_back(s);
    slots.push_back(kSysDeletedSlot);
    slots.push_back(kNoIndexSlot);
    for (int slot : slots) {
      try {
        FCursor.SetIndexByNumber(slot);
        WalkIndex();
        if (Verbose()) std::fprintf(stderr, "index %d: %lld records\n", slot, FRecords);
      } catch (const ERIZODAEngineError& e) {
        Report("walk", e);
      }
    }
    try {
      (void)FCursor.TextIndexParams();
    } catch (const ERIZODAEngineError& e) {
      Report("text-index parameters", e);
    }
  }

 private:
  // One step of one walk; a walk may not take more steps than the limit.
  void Step() { Require(++FSteps <= FLimit); }

  // Per field a filter that turns its value into text and compares it: what
  // a filter on damaged records evaluates (dates, times, BCD and floats of
  // any bytes).
  void CompileFilters() {
    for (int f = 1; f <= FCursor.FieldCount(); ++f) {
      const std::string name = "[" + std::string(FCursor.FieldDesc(f).Name()) + "]";
      for (const std::string& text :
           {"CAST(" + name + " AS VARCHAR(250)) <> '' OR " + name + " = " + name,
            name + " IS NULL"}) {
        try {
          FFilters.push_back(CompileFilter(text, kTable, FSource, FCursor.Locale(), false, false));
          break;
        } catch (const ERIZODAEngineError& e) {
          Report("filter", e);
        }
      }
    }
  }

  void ReadFields(const std::uint8_t* record) {
    FSource.SetRecord(record);
    alignas(8) std::uint8_t value[512];
    for (int f = 1; f <= FCursor.FieldCount(); ++f) {
      TConstFieldDescView desc = FCursor.FieldDesc(f);
      if (FieldValueSize(desc) > sizeof value) std::abort();
      FCursor.GetFieldValue(f, record, value);
      if (desc.Type() != kTypeBlob) continue;
      TFieldBytes bytes = FieldBytes(desc, record);
      TBlobFile* blobs = FCursor.Table().BlobFile();
      if (bytes.Null || bytes.Size < 8 || blobs == nullptr) continue;
      TBlobBuffer blob(*blobs, &FCursor, f, GetLEI32(bytes.Data), GetLEI32(bytes.Data + 4));
      try {
        blob.ReadValue();
        FSource.Blob(f, std::string(blob.Value().begin(), blob.Value().end()));
      } catch (const ERIZODAEngineError& e) {
        Report("BLOB", e);
      }
    }
    for (TExpTokenPtr& filter : FFilters) FEvaluator.IsTrue(*filter, &FSource);
  }

  void WalkIndex() {
    std::uint8_t* rec = FRecord.data();
    FCursor.MoveToBegin();
    FSteps = 0;
    FRecords = 0;
    while (FCursor.GetNextRecord(rec) == 0) {
      Step();
      ++FRecords;
      ReadFields(rec);
      if (FKeys.size() < 4 && !FCursor.PhysicalOrder()) FKeys.emplace_back(FRecord);
    }
    FCursor.MoveToEnd();
    FSteps = 0;
    while (FCursor.GetPriorRecord(rec) == 0) Step();

    const std::int32_t count = FCursor.GetRecordCount();
    FCursor.GotoSequenceNumber(count / 2 + 1);
    (void)FCursor.GetSequenceNumber();
    if (FCursor.GetCurrentRecord(rec) == 0) {
      std::vector<std::uint8_t> bookmark(FCursor.BookmarkSize());
      FCursor.GetBookmark(bookmark.data());
      FCursor.MoveToBegin();
      FCursor.GotoBookmark(bookmark.data(), false);
      FCursor.GotoBookmark(bookmark.data(), true);
    }
    if (FCursor.PhysicalOrder()) return;

    std::uint8_t key[kMaxKeySize];
    for (const auto& record : FKeys) {
      if (!FCursor.BuildKey(record.data(), key)) continue;
      FCursor.Seek(key, true, false);
      FCursor.Seek(key, false, true);
      FCursor.FindKey(false, record.data(), rec, 0, true, 1);
    }
    if (FKeys.empty()) return;
    FCursor.SetRange(false, FKeys.front().data(), 1, FKeys.back().data(), 1);
    FCursor.MoveToBegin();
    FSteps = 0;
    while (FCursor.GetNextRecord(rec) == 0) Step();
    FCursor.CancelRange();
  }

  TDataCursor& FCursor;
  std::int64_t FLimit;
  std::int64_t FSteps = 0;
  long long FRecords = 0;
  std::vector<std::uint8_t> FRecord;
  std::vector<std::vector<std::uint8_t>> FKeys;
  TCursorSource FSource;
  std::vector<TExpTokenPtr> FFilters;
  TExpEvaluator FEvaluator;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  kvlfuzz::TTableImage image;
  if (!kvlfuzz::UnpackTableImage(bytes, size, image)) return 0;

  TDataSession& session = Session();
  TDataDirectory& directory = session.OpenDirectory("Memory", "");
  const std::string names[] = {
      TFileList::NormalizeName(TableFileName(directory.Path(), kTable, TTableFileKind::kData)),
      TFileList::NormalizeName(TableFileName(directory.Path(), kTable, TTableFileKind::kIndex)),
      TFileList::NormalizeName(TableFileName(directory.Path(), kTable, TTableFileKind::kBlob))};
  PutFile(names[0], image.Data);
  if (image.HasIndex) PutFile(names[1], image.Index);
  if (image.HasBlob) PutFile(names[2], image.Blob);

  // Whatever a walk visits is a key of an index page, a slot of the data
  // file or a block of the BLOB file: no more than the files can hold,
  // counted generously (a compressed entry takes at least 6 bytes).
  const std::int64_t step_limit = static_cast<std::int64_t>(size) + 64;
  {
    TDataCursor cursor(directory);
    cursor.SetTableName(kTable);
    cursor.SetPasswordCallback([&] {
      const std::string password = cursor.Table().DataFile().Password();
      if (password.empty() || session.PasswordKnown(password)) return false;
      session.AddPassword(password);
      return true;
    });
    try {
      cursor.OpenCursor();
      TWalker(cursor, step_limit).WalkAll();
      cursor.CloseCursor(true);
    } catch (const ERIZODAEngineError& e) {
      Report("open", e);
    }
  }
  session.CloseDirectory(directory);
  session.RemoveAllPasswords();
  for (const std::string& name : names) Registry().DeleteFile(name, true);
  return 0;
}
