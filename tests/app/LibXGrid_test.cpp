// The grid as a view: rows read by position, titles and columns, the current
// row following the dataset and moving it, the record being inserted, keys,
// and the model's consistency under every change (QAbstractItemModelTester).
#include "app/LibXGrid.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QScrollBar>

#include "tests/app/grid_fixture.h"

namespace kvlchk {
namespace {

using platform::Sjis;

// Each test gets the fixture's grid, the dataset ds, its field book and the data source source.
// The expectations rely on Fill(n) giving n records whose book values run up from 10001, so row 2
// of 3 reads 10003 and row 19999 of 20000 reads 30000.
class LibXGridTest : public ::testing::Test, public kvltest::GridFixture {};

TEST_F(LibXGridTest, ShowsTheCheckTableColumnAsDeclared) {
  Fill(3);
  // The model is taken by reference once, so the later checks see the same model react to label
  // and column changes.
  QAbstractItemModel& m = *grid.model();
  EXPECT_EQ(m.rowCount(), 3);
  EXPECT_EQ(m.columnCount(), 1);
  // The header arrives as a QString and is turned back into CP932 to compare it with the field's
  // Japanese label.
  EXPECT_EQ(ToCp932(m.headerData(0, Qt::Horizontal).toString()), Sjis("図書登録番号"));
  EXPECT_EQ(Cell(0), "10001");
  EXPECT_EQ(Cell(2), "10003");
  EXPECT_EQ(m.data(m.index(0, 0), Qt::TextAlignmentRole).value<Qt::Alignment>(),
            Qt::AlignHCenter | Qt::AlignVCenter);
  // The declared column width is kept in pixels as given.
  EXPECT_EQ(grid.columnWidth(0), 152);
  // The grid never opens an editor, and the model also marks every cell as not editable. Values
  // change only through the dataset.
  EXPECT_EQ(grid.editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_FALSE(m.flags(m.index(0, 0)) & Qt::ItemIsEditable);
  // The title follows the field's label, and a title of the column's own wins.
  book->SetDisplayLabel("Book");
  EXPECT_EQ(m.headerData(0, Qt::Horizontal).toString(), "Book");
  // Column returns a TGridColumn by value. The new title takes effect only when the edited copy is
  // handed back through SetColumns, which replaces the whole column list.
  TGridColumn titled = grid.Column(0);
  titled.Title = "No";
  grid.SetColumns({titled});
  EXPECT_EQ(m.headerData(0, Qt::Horizontal).toString(), "No");
}

// With no SetColumns call, the grid builds one column per visible field each time the dataset
// opens, and drops them when it closes.
TEST_F(LibXGridTest, WithoutColumnsShowsEveryVisibleField) {
  kvltest::TMemDataSet plain;
  plain.FieldDefs().Add("SNo", dataset::ftAutoInc);
  plain.FieldDefs().Add("Book_ID", dataset::ftInteger);
  plain.FieldDefs().Add("Title", dataset::ftString, 30);
  dataset::TDataSource plain_source;
  plain_source.SetDataSet(&plain);
  TLibXGrid g;
  g.SetDataSource(&plain_source);
  // A closed dataset has no fields to show yet, so there are no columns.
  EXPECT_EQ(g.ColumnCount(), 0);
  plain.Open();
  plain.AppendRecord({std::int64_t{1}, std::int64_t{12345}, std::string("Kokoro")});
  ASSERT_EQ(g.ColumnCount(), 3);
  EXPECT_EQ(g.Column(2).FieldName, "Title");
  EXPECT_GT(g.Column(2).Width, g.Column(1).Width);  // 30 characters against 11 digits
  EXPECT_EQ(g.model()->data(g.model()->index(0, 2)).toString(), "Kokoro");
  plain.Close();  // the default fields go with the close, and their columns
  EXPECT_EQ(g.ColumnCount(), 0);
  EXPECT_EQ(g.model()->rowCount(), 0);
}

// A width of 0 hides the column instead of drawing it zero pixels wide. Giving it a width later
// shows it again.
TEST_F(LibXGridTest, AWidthOfZeroHidesTheColumn) {
  TGridColumn sno;
  sno.FieldName = "SNo";
  sno.Width = 0;
  // The columns are set before Fill, so they must survive the dataset opening and must not be
  // replaced by default columns.
  grid.SetColumns({sno, grid.Column(0)});
  Fill(2);
  EXPECT_TRUE(grid.isColumnHidden(0));
  EXPECT_FALSE(grid.isColumnHidden(1));
  grid.SetColumnWidth(0, 40);
  EXPECT_FALSE(grid.isColumnHidden(0));
  EXPECT_EQ(grid.columnWidth(0), 40);
  // A width set by dragging the title's edge is the column's width.
  grid.horizontalHeader()->resizeSection(1, 99);
  // Resizing through the header is written back into the column's Width, so Column() reports what
  // the user sees.
  EXPECT_EQ(grid.Column(1).Width, 99);
}

TEST_F(LibXGridTest, TheCurrentRowFollowsTheDatasetAndMovesIt) {
  Fill(50);
  // This fixed size keeps 50 rows taller than the viewport, so moving to the last record has to
  // scroll.
  grid.resize(209, 376);
  grid.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
  EXPECT_EQ(grid.currentIndex().row(), 0);
  // Only the current row's header shows the marker. Every other row header is empty.
  EXPECT_EQ(grid.model()->headerData(0, Qt::Vertical).toString(), QString(QChar(0x25B6)));
  EXPECT_EQ(grid.model()->headerData(1, Qt::Vertical).toString(), QString());

  ds.Last();
  EXPECT_EQ(grid.currentIndex().row(), 49);
  // The current record is scrolled into view. For the last record that means the bottom of the
  // scroll range.
  EXPECT_EQ(grid.verticalScrollBar()->value(), grid.verticalScrollBar()->maximum());
  // MoveBy(-10) from row 49 lands on row 39, because rows follow the dataset's moves.
  ds.MoveBy(-10);
  EXPECT_EQ(grid.currentIndex().row(), 39);

  // Rows count from 0 and RecNo counts from 1, so choosing row 4 moves the dataset to record 5,
  // whose book is 10005.
  grid.setCurrentIndex(grid.model()->index(4, 0));
  EXPECT_EQ(ds.RecNo(), 5);
  EXPECT_EQ(book->AsInteger(), 10005);
  QTest::keyClick(&grid, Qt::Key_Down);
  EXPECT_EQ(ds.RecNo(), 6);
  // Ctrl+End and Ctrl+Home reach the last and first records through the dataset, and the view
  // follows.
  QTest::keyClick(&grid, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(ds.RecNo(), 50);
  QTest::keyClick(&grid, Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(ds.RecNo(), 1);
}

TEST_F(LibXGridTest, PaintingReadsOnlyTheVisibleRowsAndNeverMovesTheRecord) {
  // The 20000 records are far more than fit on screen. This lets the read counts show that the
  // model fetches rows only when they are painted.
  Fill(20000);
  grid.resize(209, 376);
  grid.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
  grid.repaint();
  // rowAt at the viewport's last pixel row gives the index of the lowest visible row. From row 0
  // that is also the number of rows shown, less one.
  const int shown = grid.model()->rowCount() > 0 ? grid.rowAt(grid.viewport()->height() - 1) : 0;
  EXPECT_GT(shown, 5);
  // The allowance of two extra reads covers a partly visible row and the row read for the current
  // record.
  EXPECT_LE(grid.Model().RowsRead(), shown + 2);
  ds.GetRecordCalls = 0;
  const int reads_before = grid.Model().RowsRead();
  grid.scrollToBottom();
  grid.repaint();
  EXPECT_EQ(ds.RecNo(), 1);  // painting moved nothing
  EXPECT_EQ(book->AsInteger(), 10001);
  // Scrolling to the bottom reads only the newly visible rows, not the 19000-odd rows passed over.
  EXPECT_LE(grid.Model().RowsRead() - reads_before, shown + 2);
  EXPECT_EQ(Cell(19999), "30000");
  // Painting the same rows again costs no reads.
  const int reads = grid.Model().RowsRead();
  grid.repaint();
  EXPECT_EQ(grid.Model().RowsRead(), reads);
}

TEST_F(LibXGridTest, TheRecordBeingInsertedIsTheLastRowUntilPostedOrCancelled) {
  Fill(3);
  // Append adds the new record as a fourth row at the end, makes it current and gives it the "*"
  // row header.
  ds.Append();
  EXPECT_EQ(grid.model()->rowCount(), 4);
  EXPECT_EQ(grid.currentIndex().row(), 3);
  EXPECT_EQ(grid.model()->headerData(3, Qt::Vertical).toString(), "*");
  book->SetAsInteger(55555);
  // The value set on the unposted record shows at once in its row.
  EXPECT_EQ(Cell(3), "55555");
  // Cancel takes the row away again, and the earlier rows are untouched.
  ds.Cancel();
  EXPECT_EQ(grid.model()->rowCount(), 3);
  EXPECT_EQ(Cell(2), "10003");

  ds.Append();
  book->SetAsInteger(66666);
  ds.Post();
  EXPECT_EQ(grid.model()->rowCount(), 4);
  EXPECT_EQ(Cell(3), "66666");
  // Once posted, the row is an ordinary current row and gets the current-row marker in place of
  // "*".
  EXPECT_EQ(grid.model()->headerData(3, Qt::Vertical).toString(), QString(QChar(0x25B6)));

  // An edit shows the value being typed before it is posted.
  ds.First();
  ds.Edit();
  // While the record is being edited, its header shows "I". After Cancel, the stored value comes
  // back.
  EXPECT_EQ(grid.model()->headerData(0, Qt::Vertical).toString(), "I");
  book->SetAsInteger(7);
  EXPECT_EQ(Cell(0), "7");
  ds.Cancel();
  EXPECT_EQ(Cell(0), "10001");
}

TEST_F(LibXGridTest, AMoveThatCannotPostShowsTheErrorAndStays) {
  Fill(5);
  ds.Append();
  book->SetAsInteger(12345);
  // FailPosts = 1 makes the next post fail. The retry below then succeeds, which shows that only
  // one post fails.
  ds.FailPosts = 1;
  // Leaving the inserted row asks the dataset to post. The failure is shown through ShowException,
  // and the dataset stays in insert mode on row 5.
  grid.setCurrentIndex(grid.model()->index(1, 0));
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_EQ(Dialogs.Shown[0].call, "ShowException");
  EXPECT_EQ(Dialogs.Shown[0].msg, "Simulated post failure");
  EXPECT_EQ(ds.State(), dataset::dsInsert);
  EXPECT_EQ(grid.currentIndex().row(), 5);
  grid.setCurrentIndex(grid.model()->index(1, 0));  // posts now
  EXPECT_EQ(ds.State(), dataset::dsBrowse);
  // The second move posts the record and then reaches row 1, which is record 2. The posted value
  // stays at row 5, the end of the six rows.
  EXPECT_EQ(ds.RecNo(), 2);
  EXPECT_EQ(Cell(5), "12345");
}

TEST_F(LibXGridTest, TheKeyHandlerSeesKeysFirstAndMaySwallowThem) {
  Fill(5);
  std::vector<int> keys;
  // The handler gets the key by reference before the grid acts on it. Setting it to 0 keeps the
  // grid from handling that key.
  grid.OnKeyDown = [&](TLibXGrid& sender, int& key, Qt::KeyboardModifiers) {
    EXPECT_EQ(&sender, &grid);
    keys.push_back(key);
    if (key == Qt::Key_Return || key == Qt::Key_Enter) key = 0;
  };
  QTest::keyClick(&grid, Qt::Key_Down);
  QTest::keyClick(&grid, Qt::Key_Return);
  // Enter from the keypad is a separate key code from Return, so the handler has to test for both.
  QTest::keyClick(&grid, Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(keys, (std::vector<int>{Qt::Key_Down, Qt::Key_Return, Qt::Key_Enter}));
  EXPECT_EQ(ds.RecNo(), 2);  // Down moved, Enter did nothing
}

TEST_F(LibXGridTest, TheModelStaysConsistentThroughEveryChange) {
  kvltest::TModelTesterLog log;
  // In Warning mode the tester does not abort. Each check it finds broken lands in log.Failures,
  // which is checked at the end.
  QAbstractItemModelTester tester(grid.model(),
                                  QAbstractItemModelTester::FailureReportingMode::Warning);
  Fill(10);
  ds.Last();
  // Deleting the last of 10 records leaves 9 rows.
  ds.Delete();
  EXPECT_EQ(grid.model()->rowCount(), 9);
  ds.First();
  ds.Edit();
  book->SetAsInteger(1);
  ds.Post();
  ds.Append();
  ds.Cancel();
  ds.First();
  // Insert at the first record puts the new row at position 0. After the post there are 10 rows,
  // and the record edited to 1 has moved down to row 1.
  ds.Insert();
  book->SetAsInteger(2);
  ds.Post();
  EXPECT_EQ(grid.model()->rowCount(), 10);
  EXPECT_EQ(Cell(0), "2");
  EXPECT_EQ(Cell(1), "1");
  // UsingSet gives the field a display format. The pattern "000000#" pads 1 to seven digits,
  // 0000001.
  grid.UsingSet(book, "000000#");
  EXPECT_EQ(Cell(1), "0000001");
  ds.Close();
  EXPECT_EQ(grid.model()->rowCount(), 0);
  ds.Open();
  // Disabling the data source empties the grid even though the dataset is open. Enabling it brings
  // back all 10 rows.
  source.SetEnabled(false);
  EXPECT_EQ(grid.model()->rowCount(), 0);
  source.SetEnabled(true);
  EXPECT_EQ(grid.model()->rowCount(), 10);
  // Detaching the source empties the model as well.
  grid.SetDataSource(nullptr);
  EXPECT_EQ(grid.model()->rowCount(), 0);
  EXPECT_TRUE(log.Failures.empty()) << log.Failures.front();
}

// A dataset that cannot count its records cheaply.
class TUncountedDataSet : public kvltest::TMemDataSet {
 protected:
  // A count of -1 tells the grid that the number of records is unknown.
  int GetRecordCount() override { return -1; }
};

TEST_F(LibXGridTest, ADatasetWithoutACountIsCountedAsTheViewScrolls) {
  TUncountedDataSet uncounted;
  uncounted.FieldDefs().Add("N", dataset::ftInteger);
  uncounted.Open();
  for (int i = 1; i <= 600; ++i) uncounted.AppendRecord({std::int64_t{i}});
  uncounted.First();
  dataset::TDataSource s;
  s.SetDataSet(&uncounted);
  TLibXGrid g;
  g.SetDataSource(&s);
  // With the current record at row 0, the 257 rows are that row and 256 after it.
  EXPECT_EQ(g.model()->rowCount(), 257);  // a batch beyond the current record
  kvltest::TModelTesterLog log;
  QAbstractItemModelTester tester(g.model(),
                                  QAbstractItemModelTester::FailureReportingMode::Warning);
  uncounted.Last();  // far beyond: the count grows to reach it
  // Last moves to record 600. The row count grows to reach it, and the current row becomes 599.
  EXPECT_EQ(g.currentIndex().row(), 599);
  uncounted.First();
  while (g.model()->canFetchMore(QModelIndex())) g.model()->fetchMore(QModelIndex());
  EXPECT_EQ(g.model()->rowCount(), 600);
  EXPECT_EQ(g.model()->data(g.model()->index(599, 0)).toString(), "600");
  EXPECT_TRUE(log.Failures.empty()) << log.Failures.front();
}

}  // namespace
}  // namespace kvlchk
