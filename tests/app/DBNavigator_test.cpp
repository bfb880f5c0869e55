// The navigator over the in-memory dataset: the check form's five buttons and
// their layout, enabling by the dataset's state, the moves, the delete
// question, errors, and the focus staying where the user types.
#include "app/DBNavigator.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include "dataset/data_source.h"
#include "base/database_error.h"
#include "platform/cp932.h"
#include "tests/app/fake_dialogs.h"
#include "tests/support/mem_dataset.h"

namespace kvlchk {
namespace {

using platform::Sjis;

// Also derives from the dialogs fixture, so confirmations and errors land in Dialogs instead of
// real boxes.
class DBNavigatorTest : public ::testing::Test, public kvltest::TDialogsFixture {
 protected:
  DBNavigatorTest() {
    ds.FieldDefs().Add("Book_ID", dataset::ftInteger);
    source.SetDataSet(&ds);
    nav.SetDataSource(&source);
    nav.SetVisibleButtons({nbFirst, nbPrior, nbNext, nbLast, nbDelete});
    // The width 225 is five buttons of 45 pixels.
    nav.setGeometry(24, 16, 225, 33);
  }
  void Fill(int count) {
    ds.Open();
    // Records get Book_IDs 10001 up to 10000 + count.
    for (int i = 1; i <= count; ++i) ds.AppendRecord({std::int64_t{10000 + i}});
    ds.First();
  }
  // "FPNLD": which of First, Prior, Next, Last, Delete are on.
  std::string Enabled() const {
    std::string s;
    for (TNavigateBtn b : {nbFirst, nbPrior, nbNext, nbLast, nbDelete})
      s += nav.Button(b)->isEnabled() ? "FPNLD"[b == nbDelete ? 4 : b] : '-';
    return s;
  }
  void Click(TNavigateBtn b) { QTest::mouseClick(nav.Button(b), Qt::LeftButton); }
  int Book() const { return ds.FieldByName("Book_ID")->AsInteger(); }

  kvltest::TMemDataSet ds;
  dataset::TDataSource source;
  TDBNavigator nav;
};

TEST_F(DBNavigatorTest, TheCheckFormsFiveButtonsShareTheWidth) {
  nav.show();
  int x = 0;
  for (TNavigateBtn b : {nbFirst, nbPrior, nbNext, nbLast, nbDelete}) {
    // Each button starts 45 pixels after the previous one.
    EXPECT_EQ(nav.Button(b)->geometry(), QRect(x, 0, 45, 33)) << b;
    EXPECT_FALSE(nav.Button(b)->isHidden()) << b;
    x += 45;
  }
  for (TNavigateBtn b : {nbInsert, nbEdit, nbPost, nbCancel, nbRefresh})
    EXPECT_TRUE(nav.Button(b)->isHidden()) << b;
  nav.resize(227, 33);  // two pixels over: the first two buttons take one each
  EXPECT_EQ(nav.Button(nbFirst)->width(), 46);
  EXPECT_EQ(nav.Button(nbPrior)->width(), 46);
  // Next starts at 92, the two widened buttons of 46 each, and keeps 45.
  EXPECT_EQ(nav.Button(nbNext)->geometry(), QRect(92, 0, 45, 33));
}

TEST_F(DBNavigatorTest, ButtonsAreEnabledByTheDatasetsState) {
  EXPECT_EQ(Enabled(), "-----");  // closed
  Fill(3);
  EXPECT_EQ(Enabled(), "--NLD");  // at the first record
  ds.Next();
  EXPECT_EQ(Enabled(), "FPNLD");
  ds.Last();
  EXPECT_EQ(Enabled(), "FP--D");
  // A disabled data source turns off every button even though the dataset has records.
  source.SetEnabled(false);
  EXPECT_EQ(Enabled(), "-----");
  source.SetEnabled(true);
  EXPECT_EQ(Enabled(), "FP--D");
  ds.Close();
  ds.ReadOnlyData = true;
  ds.Open();
  EXPECT_EQ(Enabled(), "--NL-");  // nothing to delete in a read-only dataset
  ds.Close();
  ds.ReadOnlyData = false;
  kvltest::TMemDataSet empty;
  empty.FieldDefs().Add("Book_ID", dataset::ftInteger);
  empty.Open();
  source.SetDataSet(&empty);
  EXPECT_EQ(Enabled(), "-----");  // empty
}

TEST_F(DBNavigatorTest, EditingButtonsFollowTheEditState) {
  // All ten buttons are shown, so the editing buttons can be checked.
  nav.SetVisibleButtons(
      {nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh});
  Fill(2);
  auto on = [&](TNavigateBtn b) { return nav.Button(b)->isEnabled(); };
  EXPECT_TRUE(on(nbInsert) && on(nbEdit) && on(nbRefresh));
  EXPECT_FALSE(on(nbPost) || on(nbCancel));
  Click(nbEdit);
  EXPECT_EQ(ds.State(), dataset::dsEdit);
  EXPECT_TRUE(on(nbPost) && on(nbCancel));
  EXPECT_FALSE(on(nbEdit) || on(nbRefresh));
  Click(nbCancel);
  EXPECT_EQ(ds.State(), dataset::dsBrowse);
  Click(nbInsert);
  EXPECT_EQ(ds.State(), dataset::dsInsert);
  ds.FieldByName("Book_ID")->SetAsInteger(5);
  // Makes a single post fail, so the second Post click goes through.
  ds.FailPosts = 1;
  Click(nbPost);  // the failure is shown, the record stays pending
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_EQ(Dialogs.Shown[0].call, "ShowException");
  EXPECT_EQ(Dialogs.Shown[0].msg, "Simulated post failure");
  EXPECT_EQ(ds.State(), dataset::dsInsert);
  Click(nbPost);
  EXPECT_EQ(ds.State(), dataset::dsBrowse);
  // Three stored records: the two filled ones plus the inserted one.
  EXPECT_EQ(ds.StoredCount(), 3);
}

TEST_F(DBNavigatorTest, TheMoveButtonsMoveTheRecord) {
  Fill(5);
  Click(nbNext);
  EXPECT_EQ(Book(), 10002);
  Click(nbLast);
  EXPECT_EQ(Book(), 10005);
  Click(nbPrior);
  EXPECT_EQ(Book(), 10004);
  Click(nbFirst);
  EXPECT_EQ(Book(), 10001);
  EXPECT_TRUE(nav.Button(nbPrior)->autoRepeat());
  EXPECT_TRUE(nav.Button(nbNext)->autoRepeat());
}

TEST_F(DBNavigatorTest, DeleteAsksFirstAndDeletesOnlyOnOk) {
  Fill(3);
  ds.Next();
  // Answers are used in order: Cancel for the first delete, Ok for the second.
  Dialogs.Answers = {TModalResult::mrCancel, TModalResult::mrOk};
  Click(nbDelete);
  EXPECT_EQ(ds.StoredCount(), 3);
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_EQ(Dialogs.Shown[0].msg, Sjis("レコードを削除してもよいですか？"));
  EXPECT_EQ(Dialogs.Shown[0].type, TMsgDlgType::mtConfirmation);
  EXPECT_EQ(Dialogs.Shown[0].buttons, (TMsgDlgButtons{TMsgDlgBtn::mbOK, TMsgDlgBtn::mbCancel}));
  // Enter alone (the end of a scan) cannot delete.
  EXPECT_EQ(Dialogs.Shown[0].default_button, TMsgDlgBtn::mbCancel);
  Click(nbDelete);
  EXPECT_EQ(ds.StoredCount(), 2);
  // After 10002 is deleted the current record becomes the one that followed it.
  EXPECT_EQ(Book(), 10003);
  // With confirmation off no box is shown, so Shown stays at two.
  nav.ConfirmDelete = false;
  Click(nbDelete);
  EXPECT_EQ(ds.StoredCount(), 1);
  EXPECT_EQ(Dialogs.Shown.size(), 2u);
}

TEST_F(DBNavigatorTest, ClickingKeepsTheFocusInTheInputBox) {
  Fill(3);
  QWidget form;
  auto* edit = new QLineEdit(&form);
  nav.setParent(&form);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  edit->setFocus();
  Click(nbNext);
  EXPECT_EQ(Book(), 10002);
  EXPECT_EQ(QApplication::focusWidget(), edit);
  // Detached before the form is destroyed, because nav is a fixture member and must not be deleted
  // as the form's child.
  nav.setParent(nullptr);
}

}  // namespace
}  // namespace kvlchk
