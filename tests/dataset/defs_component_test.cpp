// Field and index definitions, the component tree, streams.
#include <gtest/gtest.h>

#include "base/database_error.h"
#include "dataset/std_fields.h"
#include "dataset/stream.h"
#include "platform/cp932.h"
#include "tests/support/mem_dataset.h"
#include "tests/support/temp_dir.h"

namespace dataset {
namespace {

using kvltest::TMemDataSet;

// Add numbers fields from 1 in the order they are added, and it refuses a name that is empty or
// that matches an existing one when case is ignored. AddFieldDef skips that check, so it accepts a
// second "SNo" and Count rises to 3.
TEST(FieldDefs, AddFindAndErrors) {
  TMemDataSet ds;
  TFieldDefs& defs = ds.FieldDefs();
  defs.Add("SNo", ftAutoInc);
  // The fourth argument sets Required. The third is the size, which is zero for fixed-size types.
  defs.Add("Book_ID", ftInteger, 0, true);
  EXPECT_EQ(defs.Count(), 2);
  EXPECT_EQ(defs[1].FieldNo, 2);
  EXPECT_TRUE(defs[1].Required);
  // IndexOf ignores case and returns -1 on a miss. Find ignores case too, but throws
  // EDatabaseError when the name is missing.
  EXPECT_EQ(defs.IndexOf("book_id"), 1);
  EXPECT_EQ(defs.IndexOf("nope"), -1);
  EXPECT_EQ(defs.Find("SNO").DataType, ftAutoInc);
  try {
    defs.Find("X");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), platform::Sjis("項目 'X' が見つかりません"));
  }
  // "sno" collides with "SNo" because duplicate detection ignores case.
  EXPECT_THROW(defs.Add("sno", ftInteger), EDatabaseError);
  EXPECT_THROW(defs.Add("", ftInteger), EDatabaseError);
  defs.AddFieldDef("SNo", ftInteger, 0, false, 3);  // as read from a table: no check
  EXPECT_EQ(defs.Count(), 3);
  defs.Clear();
  EXPECT_EQ(defs.Count(), 0);
}

TEST(FieldDefs, CaseFoldingLeavesDoubleByteCharactersAlone) {
  TMemDataSet ds;
  // ソ is 0x83 0x5C and ボ is 0x83 0x7B: trail bytes in the ASCII range. A
  // byte-wise fold would make names that differ compare equal or vice versa.
  ds.FieldDefs().Add(platform::Sjis("ソa"), ftInteger);
  // A single-byte letter that follows a double-byte character is still folded, so "ソa" and "ソA"
  // match at index 0.
  EXPECT_EQ(ds.FieldDefs().IndexOf(platform::Sjis("ソA")), 0);
  const std::string upper_trail = "\x83\x41";  // ア
  const std::string lower_trail = "\x83\x61";  // ヂ (trail byte 'a')
  ds.FieldDefs().Add(upper_trail, ftInteger);
  // The two names differ only in a trail byte that looks like 'A' or 'a'. Trail bytes are not
  // folded, so the lookup misses.
  EXPECT_EQ(ds.FieldDefs().IndexOf(lower_trail), -1);
}

TEST(IndexDefs, FindIndexForFields) {
  TMemDataSet ds;
  TIndexDefs& idx = ds.IndexDefs();
  idx.Add("", "SNo", {ixPrimary});
  idx.Add("ByBook", "Book_ID;SNo", {ixUnique});
  idx.Add("ByTitle", "Title", {ixCaseInsensitive});
  EXPECT_THROW(idx.Add("bybook", "X", {}), EDatabaseError);
  // The primary index has an empty name, and field lists are matched ignoring case.
  EXPECT_EQ(idx.FindIndexForFields("sno").Name, "");
  // A request matches an index whose field list begins with the requested fields, so "Book_ID"
  // finds the two-field ByBook index.
  EXPECT_EQ(idx.FindIndexForFields("Book_ID").Name, "ByBook");  // leading fields
  // Blanks around the names and separators are dropped when the list is parsed.
  EXPECT_EQ(idx.FindIndexForFields(" Book_ID ; SNo").Name, "ByBook");
  // With the second argument true, only case-insensitive indexes qualify. The primary "SNo" index
  // therefore gives nullptr, where FindIndexForFields would throw.
  EXPECT_EQ(idx.GetIndexForFields("Title", true)->Name, "ByTitle");
  EXPECT_EQ(idx.GetIndexForFields("SNo", true), nullptr);
  try {
    // Field order counts: "SNo;Book_ID" begins no index's list, so the call throws and the message
    // quotes the requested list.
    idx.FindIndexForFields("SNo;Book_ID");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), platform::Sjis("項目 'SNo;Book_ID' のインデックスを持っていません"));
  }
  EXPECT_EQ(idx.Find("BYTITLE").Options, (TIndexOptions{ixCaseInsensitive}));
  EXPECT_THROW(idx.Find("none"), EDatabaseError);
  // Move takes out the item at position 2 and reinserts it at 0, shifting the others up: [primary,
  // ByBook, ByTitle] becomes [ByTitle, primary, ByBook].
  idx.Move(2, 0);
  EXPECT_EQ(idx[0].Name, "ByTitle");
  EXPECT_EQ(idx[1].Name, "");
}

// A dataset whose definitions come from "its table" on Update.
class TDefsDataSet : public TMemDataSet {
 public:
  int FieldUpdates = 0, IndexUpdates = 0;
  // Each hook rebuilds its list from scratch and counts its runs, so the test can see how often
  // Update calls it.
  void UpdateFieldDefs() override {
    ++FieldUpdates;
    FieldDefs().Clear();
    FieldDefs().Add("A", ftInteger);
  }
  void UpdateIndexDefs() override {
    ++IndexUpdates;
    IndexDefs().Clear();
    IndexDefs().Add("", "A", {ixPrimary});
  }
};

TEST(Defs, UpdateHooksFillTheDefinitions) {
  TDefsDataSet ds;
  // Field definitions are rebuilt on every Update, so two calls run the hook twice and still leave
  // one definition.
  ds.FieldDefs().Update();
  ds.FieldDefs().Update();
  EXPECT_EQ(ds.FieldUpdates, 2);
  EXPECT_EQ(ds.FieldDefs().Count(), 1);
  // Index definitions are cached. Update calls the hook only while Updated is false, and resetting
  // Updated allows one more run.
  ds.IndexDefs().Update();
  ds.IndexDefs().Update();  // only while not marked updated
  EXPECT_EQ(ds.IndexUpdates, 1);
  ds.IndexDefs().Updated = false;
  ds.IndexDefs().Update();
  EXPECT_EQ(ds.IndexUpdates, 2);
}

TEST(Defs, OpenDatasetRefusesFieldListChanges) {
  TMemDataSet ds;
  ds.FieldDefs().Add("A", ftInteger);
  ds.Open();
  TIntegerField extra;
  extra.SetFieldName("B");
  try {
    // Attaching a field changes the field list, which an open dataset refuses.
    extra.SetDataSet(&ds);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(),
              platform::Sjis("データセットが開かれているため, この操作は実行できません"));
  }
  ds.Close();
  auto* dup = new TIntegerField(&ds);
  dup->SetFieldName("A");
  // After Close, a field named "A" can attach. A second field named "a" is then refused because
  // field names compare ignoring case.
  dup->SetDataSet(&ds);
  auto* dup2 = new TIntegerField(&ds);
  dup2->SetFieldName("a");
  EXPECT_THROW(dup2->SetDataSet(&ds), EDatabaseError);
}

// An owner keeps a list of its components and frees them when it is freed. FreeNotification makes
// another component receive opRemove when the watched one is destroyed.
TEST(Component, OwnershipAndFreeNotification) {
  struct TWatch : TComponent {
    using TComponent::TComponent;
    TComponent* Watched = nullptr;
    void Notification(TComponent* c, TOperation op) override {
      // Clearing the pointer on opRemove keeps the watcher from holding a freed component.
      if (op == opRemove && c == Watched) Watched = nullptr;
    }
  };
  auto* owner = new TComponent;
  auto* a = new TComponent(owner);
  a->SetName("Table1");
  auto* b = new TComponent(owner);
  EXPECT_EQ(owner->ComponentCount(), 2);
  // FindComponent ignores case in names.
  EXPECT_EQ(owner->FindComponent("TABLE1"), a);
  TWatch watch;
  watch.Watched = b;
  b->FreeNotification(&watch);
  delete a;  // leaves its owner
  EXPECT_EQ(owner->ComponentCount(), 1);
  delete owner;  // frees b, which tells the watcher
  EXPECT_EQ(watch.Watched, nullptr);
}

TEST(Component, DatasetOwnedFieldsAndLookupReferences) {
  auto* form = new TComponent;
  auto* table = new TMemDataSet(form);
  table->FieldDefs().Add("A", ftInteger);
  auto* lookup_source = new TMemDataSet(form);
  auto* field = new TIntegerField(form);  // a persistent field owned by the form
  field->SetFieldName("A");
  field->SetDataSet(table);
  auto* calc = new TStringField(form);
  calc->SetFieldName("L");
  calc->SetFieldKind(fkLookup);
  // Setting the lookup dataset registers the field for its free notification, so deleting the
  // source clears the reference.
  calc->SetLookupDataSet(lookup_source);
  delete lookup_source;
  EXPECT_EQ(calc->LookupDataSet(), nullptr);
  table->Open();
  // The field was attached before Open, which makes it persistent, so Open creates no default
  // fields.
  EXPECT_FALSE(table->DefaultFields());
  // Deleting the field detaches it from the dataset, which leaves FieldCount at 0.
  delete field;  // a persistent field may be freed before its dataset
  EXPECT_EQ(table->FieldCount(), 0);
  delete form;  // frees the table with its fields, then the rest
}

TEST(Streams, MemoryStreamReadWriteSeek) {
  TMemoryStream s;
  s.WriteBuffer("hello", 5);
  EXPECT_EQ(s.Size(), 5);
  EXPECT_EQ(s.Position(), 5);
  // Seeking 3 back from the end of 5 bytes lands on position 2, so the read returns the last three
  // bytes.
  s.Seek(-3, soEnd);
  char buf[8] = {};
  EXPECT_EQ(s.Read(buf, 8), 3);
  EXPECT_STREQ(buf, "llo");
  // Read returns a short count, here 0 at the end. ReadBuffer throws EReadError when it cannot
  // fill the buffer.
  EXPECT_EQ(s.Read(buf, 8), 0);
  EXPECT_THROW(s.ReadBuffer(buf, 1), EReadError);
  s.Seek(7, soBeginning);  // past the end: a write fills the gap
  s.WriteBuffer("!", 1);
  // The gap bytes at positions 5 and 6, between the old end and the write position, read as zeros.
  EXPECT_EQ(s.Data(), std::string("hello\0\0!", 8));
  s.SetSize(2);
  // Shrinking below the current position pulls the position back to the new size.
  EXPECT_EQ(s.Position(), 2);
  EXPECT_EQ(s.Data(), "he");
  // A seek before the start clamps to 0 and returns the resulting position.
  EXPECT_EQ(s.Seek(-10, soCurrent), 0);
}

TEST(Streams, FileStreamAndErrors) {
  kvltest::TempDir dir;
  const std::string path = dir.File(platform::Sjis("ファイル.bin"));
  {
    // fmCreate gives a stream that can be read as well as written, as the ReadBuffer below shows.
    TFileStream f(path, fmCreate);
    f.WriteBuffer("abcdef", 6);
    f.SetPosition(2);
    char c[2];
    f.ReadBuffer(c, 2);
    EXPECT_EQ(std::string(c, 2), "cd");
    // Truncating to 4 bytes drops "ef", which the reload below confirms.
    f.SetSize(4);
    EXPECT_EQ(f.Size(), 4);
  }
  TMemoryStream m;
  m.LoadFromFile(path);
  EXPECT_EQ(m.Data(), "abcd");
  TMemoryStream copy;
  // A count of 0 copies the whole source from its start.
  copy.CopyFrom(m, 0);
  EXPECT_EQ(copy.Data(), "abcd");
  // A missing file opened for reading and a file created in a nonexistent directory raise distinct
  // exception types.
  EXPECT_THROW(TFileStream(dir.File("missing"), fmOpenRead), EFOpenError);
  EXPECT_THROW(TFileStream(dir.File("no/such/dir"), fmCreate), EFCreateError);
}

}  // namespace
}  // namespace dataset
