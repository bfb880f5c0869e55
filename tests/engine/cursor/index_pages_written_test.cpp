// Index pages are written only where they changed since they were last
// written or read. Thousands of committed changes through a shared cursor
// (two secondary indexes of long keys, one of them compressed), with another program
// changing the table in between: every page in the file is byte for byte
// what packing the page whole writes, the table checks sound, and another
// program reads every change.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>

#include "engine/storage/scramble.h"
#include "tests/engine/cursor/cursor_write_fixture.h"
#include "tests/support/child_process.h"

namespace rizoda::cursortest {
namespace {

struct TRow {
  std::int32_t A = 0;
  std::string B;
  bool operator==(const TRow&) const = default;
};
using TModel = std::map<std::int32_t, TRow>;

class IndexPagesWritten : public WriteFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    TTableCreateDefinition d;
    d.Fields = {Field(1, "ID", kTypeInteger, kSubtypeAutoInc), Field(2, "A", kTypeInteger),
                Field(3, "B", kTypeString, 0, 60)};
    d.PrimaryIndex = Index({.Fields = {1}});
    d.SecondaryIndexes = {
        Index({.Name = "ByBA", .Fields = {3, 2}, .Unique = false}),
        Index({.Name = "ByB", .Fields = {3}, .Unique = false, .Compression = kCompressFull}),
    };
    if (Encrypted()) {
      d.Encrypted = true;
      d.Password = "secret";
      session.AddPassword("secret");
    }
    Create("Pages", d);
    cursor = Open("Pages");
  }

  bool Encrypted() const { return GetParam(); }

  void Fill(TDataCursor& c, std::vector<std::uint8_t>& r, const TRow& row) {
    c.SetFieldValue(2, r.data(), &row.A);
    c.SetFieldValue(3, r.data(), row.B.c_str());
  }

  TRow NewRow() {
    // Long shared prefixes, so that the compressed leaves hold many keys.
    return TRow{static_cast<std::int32_t>(rng() % 300),
                "shelf-" + std::to_string(rng() % 5) + "-" + std::to_string(rng() % 100000)};
  }

  bool Find(TDataCursor& c, std::int32_t id, std::vector<std::uint8_t>& r) {
    std::vector<std::uint8_t> key(c.RecordSize(), 0);
    c.SetFieldValue(1, key.data(), &id);
    return c.FindKey(false, key.data(), r.data(), 0, false, 0);
  }

  // `insert`: an insert, whose write lock takes in what another program
  // changed (a lookup that finds its pages cached may not).
  void Step(bool insert = false) {
    TDataCursor& c = *cursor;
    std::vector<std::uint8_t> r(c.RecordSize(), 0);
    const unsigned op = rng() % 8;
    if (insert || op < 5 || model.size() < 10) {
      const TRow row = NewRow();
      c.InitRecord(r.data());
      Fill(c, r, row);
      c.InsertRecord(r.data());
      last_id = RecordRowId(r.data());
      model[last_id] = row;
      return;
    }
    auto it = model.begin();
    std::advance(it, static_cast<long>(rng() % model.size()));
    const std::int32_t id = it->first;
    c.SetIndexByNumber(0);
    ASSERT_TRUE(Find(c, id, r)) << id;
    if (op < 7) {
      TRow row = it->second;
      if (rng() % 2) row.A = NewRow().A;
      if (rng() % 2) row.B = NewRow().B;
      Fill(c, r, row);
      c.ModifyRecord(r.data());
      it->second = row;
    } else {
      c.DeleteRecord(r.data());
      model.erase(it);
    }
  }

  // Every page of the index file, unscrambled, must be exactly what one of
  // the table's indexes packs it to when it is read: the bytes a whole-page
  // write would have left.
  int ExpectPagesExact() {
    TIndexFile& index = cursor->Table().IndexFile();
    std::ifstream in(tmp.path() + "/Pages.IDX", std::ios::binary);
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(file.size() % kIndexPageSize, 0u);
    std::vector<TPageFormat> formats;
    for (int s = 0; s <= index.SecondaryCount(); ++s) formats.push_back(index.PageFormat(s));
    formats.push_back(index.PageFormat(kSysDeletedSlot));
    std::array<std::uint8_t, kIndexPageSize> image, full;
    int checked = 0;
    for (std::size_t p = 1; p < file.size() / kIndexPageSize; ++p) {
      std::memcpy(image.data(), file.data() + p * kIndexPageSize, kIndexPageSize);
      if (Encrypted()) ScrambleBytes(image.data(), kIndexPageSize, kDataSeed);
      bool exact = false;
      for (const TPageFormat& f : formats) {
        TPage page;
        page.Setup(f);
        if (page.UnpackPage(static_cast<std::int32_t>(p), image.data()) != nullptr) continue;
        if (page.PackPage(full.data()) == nullptr && full == image) {
          exact = true;
          break;
        }
      }
      // A page with a stray byte left by another writer is whole only
      // while this program has not written it since.
      const auto stray = strewn.find(p);
      if (!exact && stray != strewn.end())
        exact = std::memcmp(stray->second.data(), file.data() + p * kIndexPageSize,
                            kIndexPageSize) == 0;
      EXPECT_TRUE(exact) << "page " << p << " is not what packing it writes";
      ++checked;
    }
    return checked;
  }

  // Another program reads the whole table through each index and checks it
  // against the model; 0 when everything is there.
  int OtherProgramReads() {
    kvltest::ChildProcess child([&] {
      TOtherProgram program(tmp.path(), "Pages", Encrypted());
      TDataCursor& other = *program.Cursor;
      if (!CheckTable(other.Table()).empty()) return 2;
      for (int index = 0; index <= 2; ++index) {
        other.SetIndexByNumber(index);
        TModel seen;
        std::vector<std::uint8_t> r(other.RecordSize());
        other.MoveToBegin();
        while (other.GetNextRecord(r.data()) == 0) {
          TRow row;
          other.GetFieldValue(2, r.data(), &row.A);
          char text[64] = {};
          other.GetFieldValue(3, r.data(), text);
          row.B = text;
          seen[RecordRowId(r.data())] = row;
        }
        if (seen != model) return 3 + index;
      }
      other.CloseCursor(true);
      return 0;
    });
    return child.Wait();
  }

  // Another program changes the table: it deletes and changes records this
  // one chose and adds some of its own, whose numbers follow the last issued.
  void OtherProgramWrites() {
    std::vector<std::int32_t> doomed, changed;
    for (const auto& [id, row] : model) {
      if (rng() % 10 == 0)
        doomed.push_back(id);
      else if (rng() % 10 == 0)
        changed.push_back(id);
    }
    const int added = 40;
    kvltest::ChildProcess child([&] {
      TOtherProgram program(tmp.path(), "Pages", Encrypted());
      TDataCursor& other = *program.Cursor;
      std::vector<std::uint8_t> r(other.RecordSize());
      for (const std::int32_t id : doomed) {
        if (!Find(other, id, r)) return 2;
        other.DeleteRecord(r.data());
      }
      for (const std::int32_t id : changed) {
        if (!Find(other, id, r)) return 3;
        Fill(other, r, TRow{id % 7, "other-" + std::to_string(id)});
        other.ModifyRecord(r.data());
      }
      for (int i = 0; i < added; ++i) {
        other.InitRecord(r.data());
        Fill(other, r, TRow{1000 + i, "shelf-9-" + std::to_string(i)});
        other.InsertRecord(r.data());
      }
      other.CloseCursor(true);
      return 0;
    });
    ASSERT_EQ(child.Wait(), 0);
    for (const std::int32_t id : doomed) model.erase(id);
    for (const std::int32_t id : changed) model[id] = TRow{id % 7, "other-" + std::to_string(id)};
    for (int i = 0; i < added; ++i)
      model[++last_id] = TRow{1000 + i, "shelf-9-" + std::to_string(i)};
  }

  // Another writer may leave bytes after a page's entries that packing
  // would have zeroed: the last byte of every page whose entries end
  // before it. This program then reads those pages as they are; its next
  // write of such a page must give the whole page (whole-page writes clear
  // the byte), not only what it changed.
  void StrewStrayBytes() {
    const std::string name = tmp.path() + "/Pages.IDX";
    std::fstream io(name, std::ios::binary | std::ios::in | std::ios::out);
    std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(io), {}};
    strewn.clear();
    for (std::size_t p = 1; p < file.size() / kIndexPageSize; ++p) {
      std::uint8_t* page = file.data() + p * kIndexPageSize;
      std::array<std::uint8_t, kIndexPageSize> image;
      std::memcpy(image.data(), page, kIndexPageSize);
      if (Encrypted()) ScrambleBytes(image.data(), kIndexPageSize, kDataSeed);
      if (image[kIndexPageSize - 1] != 0 || image[kIndexPageSize - 2] != 0) continue;
      page[kIndexPageSize - 1] ^= 0x5A;
      strewn[p].assign(page, page + kIndexPageSize);
    }
    io.clear();
    io.seekp(0);
    io.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }

  std::unique_ptr<TDataCursor> cursor;
  std::map<std::size_t, std::vector<std::uint8_t>> strewn;
  TModel model;
  std::int32_t last_id = 0;
  std::mt19937 rng{27};
};

TEST_P(IndexPagesWritten, EveryPageOnDiskIsItsWholePackAndAnotherProgramSeesEveryChange) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int i = 0; i < 2000; ++i) ASSERT_NO_FATAL_FAILURE(Step());
    ExpectPagesExact();
    ExpectConsistent(*cursor);
    ASSERT_EQ(OtherProgramReads(), 0);
    // The other program's writes make this one's knowledge of the pages
    // void: the next commits must not write into pages as they were.
    if (round % 2 == 0) {
      ASSERT_NO_FATAL_FAILURE(OtherProgramWrites());
      StrewStrayBytes();
    }
  }
  EXPECT_GT(ExpectPagesExact(), 100);
  ExpectConsistent(*cursor);
  ASSERT_EQ(OtherProgramReads(), 0);
  EXPECT_GT(model.size(), 3000u);
}

// After every commit the index header on disk is what a whole write of the
// header in memory leaves, byte for byte but the header-changed flag (which
// only writes set), however the write was made; another program's change is
// taken before the next commit, never written over with this program's older
// bytes.
TEST_P(IndexPagesWritten, TheIndexHeaderOnDiskIsWhatAWholeWriteLeaves) {
  const std::string name = tmp.path() + "/Pages.IDX";
  TIndexFile& index = cursor->Table().IndexFile();
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round > 0) {
      ASSERT_NO_FATAL_FAILURE(OtherProgramWrites());
    }
    for (int i = 0; i < 300; ++i) {
      ASSERT_NO_FATAL_FAILURE(Step(i == 0));
      std::ifstream in(name, std::ios::binary);
      std::array<std::uint8_t, kIndexPageSize> disk{};
      in.read(reinterpret_cast<char*>(disk.data()), kIndexPageSize);
      if (Encrypted()) ScrambleBytes(disk.data(), kIndexPageSize, kDataSeed);
      std::array<std::uint8_t, kIndexPageSize> whole;
      std::memcpy(whole.data(), index.HeaderBytes().data(), kIndexPageSize);
      whole[ih::kHeaderChangedFlag] = disk[ih::kHeaderChangedFlag];
      ASSERT_TRUE(disk == whole) << "after step " << i;
      ASSERT_EQ(TIndexHeaderView(disk.data()).ActiveRecordCount(),
                static_cast<std::int32_t>(model.size()));
    }
  }
  ExpectConsistent(*cursor);
  ASSERT_EQ(OtherProgramReads(), 0);
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, IndexPagesWritten, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Encrypted" : "Plain"; });

}  // namespace
}  // namespace rizoda::cursortest
