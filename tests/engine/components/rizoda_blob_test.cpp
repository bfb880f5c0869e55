// Memo values through the table component: every way a program opens a BLOB
// value (assigning a field, reading it, streams in each mode, a failed post,
// cancel, delete, a filter that reads memos, closing) gives back what it
// opened, so a program can post any number of records; a memo another
// program changed is read again; a stream that outlives its table is refused
// instead of touching freed memory.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/database_error.h"
#include "dataset/std_fields.h"
#include "base/engine_error.h"
#include "engine/components/rizoda_session.h"
#include "engine/components/rizoda_table.h"
#include "engine/cursor/table_check.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_session.h"
#include "engine/storage/file_list.h"
#include "tests/engine/components/component_test.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace rizoda;
using namespace dataset;
using kvltest::CodeOf;
using kvltest::ErrorOf;

// A memo value of `length` bytes that differs from record to record.
std::string MemoText(int id, std::size_t length) {
  std::string text(length, '\0');
  for (std::size_t i = 0; i < length; ++i)
    text[i] = static_cast<char>('a' + (id * 7 + static_cast<int>(i) * 13) % 26);
  if (length > 0) text[0] = static_cast<char>('A' + id % 26);
  return text;
}

class BlobTest : public kvltest::ComponentTest {
 protected:
  BlobTest() : ComponentTest("BlobTest") {}

  // T: ID autoinc (primary), Name string 30 (unique secondary index ByName),
  // Note memo; BLOB blocks of 512 bytes (494 data bytes each).
  std::unique_ptr<TRIZODATable> Table(const std::string& name = "T") const {
    return ComponentTest::Table(name);
  }
  std::unique_ptr<TRIZODATable> CreateAndOpen(const std::string& name = "T") {
    auto t = Table(name);
    t->FieldDefs().Add("ID", ftAutoInc, 0, false);
    t->FieldDefs().Add("Name", ftString, 30, false);
    t->FieldDefs().Add("Note", ftMemo, 0, false);
    t->IndexDefs().Add("", "ID", {ixPrimary});
    t->IndexDefs().Add("ByName", "Name", {ixUnique});
    t->CreateTable();
    t->Open();
    return t;
  }
  static std::size_t OpenBlobs(TRIZODATable& t) { return t.Handle()->OpenBlobCount(); }
  static void Add(TRIZODATable& t, const std::string& name, const std::string& note) {
    t.Append();
    t.FieldByName("Name")->SetAsString(name);
    t.FieldByName("Note")->SetAsString(note);
    t.Post();
  }
  static void ExpectSound(TRIZODATable& t) {
    const std::vector<std::string> problems = VerifyTable(t.Handle()->Table());
    std::string all;
    for (const std::string& p : problems) all += p + "\n";
    EXPECT_TRUE(problems.empty()) << all;
  }
  // Another program writes `bytes` at the start of the first record's memo
  // of T (after cutting it to nothing when `truncate` is set) and posts the
  // record. Returns the other program's exit status (0 when it wrote).
  int RewriteFirstMemoElsewhere(const std::string& bytes, bool truncate) const {
    kvltest::ChildProcess other([&] {
      TFileList registry;
      TDataSession session(&registry);
      TDataDirectory& directory = session.OpenDirectory("DB", FDir.path());
      TDataCursor c(directory);
      c.SetTableName("T");
      c.OpenCursor();
      std::vector<std::uint8_t> r(c.RecordSize());
      if (c.GetNextRecord(r.data()) != 0 || c.GetCurrentRecord(r.data(), true) != 0) return 2;
      const int field = 3;
      if (c.OpenBlob(r.data(), field) != 0 ||
          (truncate && c.TruncateBlob(r.data(), field, 0) != 0) ||
          c.WriteBlob(r.data(), field, 0, static_cast<std::uint32_t>(bytes.size()),
                      reinterpret_cast<const std::uint8_t*>(bytes.data())) != 0) {
        return 3;
      }
      c.ModifyRecord(r.data());
      c.CloseBlob(r.data(), field);
      c.CloseCursor(true);
      return 0;
    });
    return other.Wait();
  }
};

// What the library system's programs do all day: thousands of records with
// memos of every size posted through one dataset, changed, deleted, read.
TEST_F(BlobTest, TenThousandMemosArePostedChangedDeletedAndReadBack) {
  auto t = CreateAndOpen();
  TField& note = *t->FieldByName("Note");
  std::map<int, std::string> model;  // ID -> memo
  const std::size_t edge_lengths[] = {0, 1, 493, 494, 495, 988, 989, 20000};
  auto length_of = [&](int i) -> std::size_t {
    if (i < 8) return edge_lengths[i];
    if (i % 50 == 0) return 20000 - static_cast<std::size_t>(i % 7);
    return static_cast<std::size_t>((i * 131) % 2001);
  };
  for (int i = 0; i < 10000; ++i) {
    const std::string text = MemoText(i, length_of(i));
    t->Append();
    t->FieldByName("Name")->SetAsString("n" + std::to_string(i));
    note.SetAsString(text);
    EXPECT_EQ(note.AsString(), text);  // reading the pending value opens it too
    t->Post();
    model[t->FieldByName("ID")->AsInteger()] = text;
    ASSERT_EQ(OpenBlobs(*t), 0u) << "after the post of record " << i;
    if (i % 97 == 0) {
      t->Append();
      note.SetAsString("never posted");
      t->Cancel();
      ASSERT_EQ(OpenBlobs(*t), 0u) << "after a cancel at record " << i;
    }
  }
  ASSERT_EQ(t->RecordCount(), 10000);

  // Every second memo changed (one in five emptied), reading each first.
  int seen = 0;
  for (t->First(); !t->Eof(); t->Next()) {
    const int id = t->FieldByName("ID")->AsInteger();
    ASSERT_EQ(note.AsString(), model[id]) << id;
    if (id % 2 == 0) {
      t->Edit();
      const std::string text = id % 5 == 0 ? "" : MemoText(id + 1, model[id].size() / 2 + 3);
      note.SetAsString(text);
      t->Post();
      model[id] = text;
      ASSERT_EQ(OpenBlobs(*t), 0u) << "after the update of " << id;
    }
    ++seen;
  }
  EXPECT_EQ(seen, 10000);

  // Every third record deleted.
  for (t->First(); !t->Eof();) {
    const int id = t->FieldByName("ID")->AsInteger();
    if (id % 3 == 0) {
      t->Delete();
      model.erase(id);
      ASSERT_EQ(OpenBlobs(*t), 0u) << "after the delete of " << id;
    } else {
      t->Next();
    }
  }
  ExpectSound(*t);

  // Read back value for value through a second component.
  t->Close();
  auto r = Table();
  r->Open();
  EXPECT_EQ(r->RecordCount(), static_cast<int>(model.size()));
  auto expected = model.begin();
  for (r->First(); !r->Eof(); r->Next(), ++expected) {
    ASSERT_NE(expected, model.end());
    ASSERT_EQ(r->FieldByName("ID")->AsInteger(), expected->first);
    ASSERT_EQ(r->FieldByName("Note")->AsString(), expected->second) << expected->first;
    ASSERT_EQ(r->FieldByName("Note")->IsNull(), expected->second.empty()) << expected->first;
  }
  EXPECT_EQ(expected, model.end());
  EXPECT_EQ(OpenBlobs(*r), 0u);
}

// Each path that opens a BLOB buffer, run more often than the cursor may hold
// buffers open at once; the count must be back at 0 after every round.
TEST_F(BlobTest, EveryPathGivesBackWhatItOpened) {
  auto t = CreateAndOpen();
  Add(*t, "first", "the first memo");
  TField& note = *t->FieldByName("Note");
  struct TPath {
    const char* Name;
    std::function<void(int)> Run;
  };
  const TPath paths[] = {
      {"read in browse state", [&](int) { EXPECT_EQ(note.AsString(), "the first memo"); }},
      {"size in browse state",
       [&](int) { EXPECT_EQ(static_cast<TBlobField&>(note).BlobSize(), 14); }},
      {"read stream moved away from",
       [&](int) {
         t->First();
         auto s = t->CreateBlobStream(note, bmRead);
         t->Last();  // the record buffer is read again under the stream
         t->First();
       }},
      {"read stream open while an edit starts and posts",
       [&](int i) {
         t->First();
         auto s = t->CreateBlobStream(note, bmRead);
         t->Edit();
         note.SetAsString(i % 2 ? "the first memo" : "the first memo, changed");
         t->Post();
         char byte = 0;
         EXPECT_EQ(CodeOf([&] { s->Read(&byte, 1); }), RIZODA_INVALIDBLOBHANDLE);
       }},
      {"read stream open while its record is deleted",
       [&](int i) {
         Add(*t, "s" + std::to_string(i), "to go with a stream open");
         auto s = t->CreateBlobStream(note, bmRead);
         t->Delete();
       }},
      {"insert, post",
       [&](int i) { Add(*t, "i" + std::to_string(i), i % 2 ? "" : "value " + std::to_string(i)); }},
      {"insert, assign twice, read, post",
       [&](int i) {
         t->Append();
         t->FieldByName("Name")->SetAsString("a" + std::to_string(i));
         note.SetAsString("one");
         note.SetAsString("two");
         EXPECT_EQ(note.AsString(), "two");
         t->Post();
         EXPECT_EQ(note.AsString(), "two");
       }},
      {"edit, post",
       [&](int i) {
         t->First();
         t->Edit();
         note.SetAsString(i % 2 ? "the first memo" : "the first memo, changed");
         t->Post();
       }},
      {"edit, clear, cancel",
       [&](int) {
         t->First();
         t->Edit();
         static_cast<TBlobField&>(note).Clear();
         EXPECT_EQ(note.AsString(), "");
         t->Cancel();
         EXPECT_EQ(note.AsString(), "the first memo");
       }},
      {"read-write stream, post",
       [&](int i) {
         t->Append();
         t->FieldByName("Name")->SetAsString("rw" + std::to_string(i));
         {
           auto s = t->CreateBlobStream(note, bmReadWrite);
           s->WriteBuffer("abc", 3);
           s->Seek(0, soBeginning);
           char back[3] = {};
           EXPECT_EQ(s->Read(back, 3), 3);
         }
         t->Post();
       }},
      {"write stream alive across the post",
       [&](int i) {
         t->Append();
         t->FieldByName("Name")->SetAsString("w" + std::to_string(i));
         auto s = t->CreateBlobStream(note, bmWrite);
         s->WriteBuffer("xyz", 3);
         t->Post();
         EXPECT_EQ(note.AsString(), "xyz");
       }},
      {"failed post (duplicate name), then cancel",
       [&](int) {
         t->Append();
         t->FieldByName("Name")->SetAsString("first");
         note.SetAsString("refused");
         EXPECT_EQ(CodeOf([&] { t->Post(); }), RIZODA_KEYVIOL);
         EXPECT_EQ(note.AsString(), "refused");  // kept for another try
         t->Cancel();
       }},
      {"failed post, then mended and posted",
       [&](int i) {
         t->Append();
         t->FieldByName("Name")->SetAsString("first");
         note.SetAsString("second try " + std::to_string(i));
         EXPECT_EQ(CodeOf([&] { t->Post(); }), RIZODA_KEYVIOL);
         t->FieldByName("Name")->SetAsString("m" + std::to_string(i));
         t->Post();
         EXPECT_EQ(note.AsString(), "second try " + std::to_string(i));
       }},
      {"delete while editing",
       [&](int i) {
         Add(*t, "d" + std::to_string(i), "to go");
         t->Edit();
         note.SetAsString("changed, then deleted");
         t->Delete();
       }},
      {"delete after reading",
       [&](int i) {
         Add(*t, "e" + std::to_string(i), "to go as well");
         EXPECT_EQ(note.AsString(), "to go as well");
         t->Delete();
       }},
      {"append with values",
       [&](int i) {
         t->AppendRecord(
             {TVariant(), TVariant("v" + std::to_string(i)), TVariant(std::string("memo"))});
       }},
      {"copy on append, post",
       [&](int i) {
         t->First();
         t->CopyOnAppend = true;
         t->Append();
         t->FieldByName("Name")->SetAsString("c" + std::to_string(i));
         t->Post();
         t->CopyOnAppend = false;
         EXPECT_EQ(note.AsString(), "the first memo");
       }},
      {"copy on append, cancel",
       [&](int) {
         t->First();
         t->CopyOnAppend = true;
         t->Append();
         EXPECT_EQ(VarToStr(note.OldValue()), "the first memo");
         t->Cancel();
         t->CopyOnAppend = false;
       }},
  };
  for (const TPath& path : paths) {
    SCOPED_TRACE(path.Name);
    for (int i = 0; i < 150; ++i) {
      ASSERT_NO_FATAL_FAILURE(path.Run(i));
      ASSERT_EQ(OpenBlobs(*t), 0u) << "round " << i;
    }
  }
  ExpectSound(*t);
}

// A filter handler that reads each record's memo opens a value per record.
TEST_F(BlobTest, AFilterThatReadsMemosGivesThemBack) {
  auto t = CreateAndOpen();
  for (int i = 0; i < 300; ++i) Add(*t, "f" + std::to_string(i), i % 3 ? "keep" : "drop");
  t->SetOnFilterRecord(
      [](TDataSet& d, bool& accept) { accept = d.FieldByName("Note")->AsString() == "keep"; });
  t->SetFiltered(true);
  int shown = 0;
  for (t->First(); !t->Eof(); t->Next()) ++shown;
  EXPECT_EQ(shown, 200);
  EXPECT_EQ(OpenBlobs(*t), 0u);
}

// Another program rewrites the memo of the record this one shows: the next
// read finds the blocks carrying another serial (8708), refreshes and reads
// the new value instead of failing.
TEST_F(BlobTest, AMemoAnotherProgramChangedIsReadAgain) {
  FSession->SetStrictChangeDetection(true);  // no read from the cache unchecked
  auto t = CreateAndOpen();
  const std::string before = MemoText(1, 2000);
  Add(*t, "a", before);
  Add(*t, "b", "second");
  t->First();
  TField& note = *t->FieldByName("Note");
  ASSERT_EQ(note.AsString(), before);

  const std::string after = MemoText(2, 1500);
  ASSERT_EQ(RewriteFirstMemoElsewhere(after, true), 0);

  EXPECT_EQ(note.AsString(), after);
  EXPECT_EQ(t->FieldByName("Name")->AsString(), "a");
  EXPECT_EQ(OpenBlobs(*t), 0u);
  ExpectSound(*t);
}

// While this program edits a record without locking it (optimistic), another
// rewrites its memo: the edit cannot simply be refreshed, so reading the
// memo is refused with 8708 naming the field.
TEST_F(BlobTest, AMemoChangedUnderAnEditIsRefusedNamingTheField) {
  FSession->SetLockProtocol(lpOptimistic);
  FSession->SetStrictChangeDetection(true);
  auto t = CreateAndOpen();
  Add(*t, "a", MemoText(1, 700));
  t->First();
  t->Edit();
  t->FieldByName("Name")->SetAsString("edited");
  ASSERT_EQ(RewriteFirstMemoElsewhere("z", false), 0);
  try {
    t->FieldByName("Note")->AsString();
    ADD_FAILURE() << "no error";
  } catch (const ERIZODAEngineError& e) {
    EXPECT_EQ(e.EngineCode, RIZODA_KEYORRECDELETED);
    EXPECT_EQ(e.ContextField, "Note");
    EXPECT_EQ(e.ContextTable, "T");
  }
  EXPECT_EQ(t->State(), dsEdit);
  EXPECT_EQ(t->FieldByName("Name")->AsString(), "edited");  // the edit is still there
  t->Cancel();
  EXPECT_EQ(OpenBlobs(*t), 0u);
  EXPECT_EQ(t->FieldByName("Note")->AsString().substr(0, 1), "z");
}

// A stream kept past the close of its table: every operation is refused with
// an error, and destroying it touches nothing of the closed table.
TEST_F(BlobTest, AStreamThatOutlivesItsTableIsRefusedAndSafelyDestroyed) {
  auto t = CreateAndOpen();
  Add(*t, "a", "kept as it was");
  auto read = t->CreateBlobStream(*t->FieldByName("Note"), bmRead);
  t->Edit();
  auto write = t->CreateBlobStream(*t->FieldByName("Note"), bmWrite);
  write->WriteBuffer("given up", 8);
  t->Close();

  const std::string closed = "Cannot perform this operation on a closed dataset.";
  char bytes[8] = {};
  for (TStream* s : {read.get(), write.get()}) {
    EXPECT_EQ(ErrorOf([&] { s->Read(bytes, 8); }), closed);
    EXPECT_EQ(ErrorOf([&] { s->Write("x", 1); }), closed);
    EXPECT_EQ(ErrorOf([&] { s->Seek(0, soEnd); }), closed);
    EXPECT_EQ(ErrorOf([&] { s->Seek(0, soBeginning); }), closed);
    EXPECT_EQ(ErrorOf([&] { s->Size(); }), closed);
    EXPECT_EQ(ErrorOf([&] { s->SetSize(0); }), closed);
  }
  read.reset();
  write.reset();

  // Opened again: the unposted change is gone, and a stream may even
  // outlive the component itself.
  t->Open();
  EXPECT_EQ(t->FieldByName("Note")->AsString(), "kept as it was");
  auto orphan = t->CreateBlobStream(*t->FieldByName("Note"), bmRead);
  t.reset();
  EXPECT_EQ(ErrorOf([&] { orphan->Read(bytes, 8); }), closed);
  orphan.reset();
}

}  // namespace
