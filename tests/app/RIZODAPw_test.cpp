// The table password dialog: its controls, the enabling rules as the user
// types and presses, what it asks of the session, the limits of the box, and
// the modal answer.
#include "app/RIZODAPw.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/QtText.h"
#include "platform/cp932.h"

namespace kvlchk {
namespace {

// The session's side, as a list of what was asked.
class TRecordingPasswords final : public TTablePasswords {
 public:
  // Each call is kept as text, so the tests can compare what was asked and in what order as one
  // list.
  void AddTablePassword(const std::string& p) override { Calls.push_back("Add " + p); }
  void RemoveTablePassword(const std::string& p) override { Calls.push_back("Remove " + p); }
  void ClearTablePasswords() override { Calls.push_back("Clear"); }
  std::vector<std::string> Calls;
};

class PasswordDialogTest : public ::testing::Test {
 protected:
  // The dialog is shown and waited on until it is active, so the focus checks see real focus.
  PasswordDialogTest() : dialog(passwords) {
    dialog.show();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
  }
  // "ARO": which of Add, Remove and OK are on.
  std::string Enabled() const {
    std::string s;
    s += dialog.AddButton->isEnabled() ? 'A' : '-';
    s += dialog.RemoveButton->isEnabled() ? 'R' : '-';
    s += dialog.OKButton->isEnabled() ? 'O' : '-';
    return s;
  }
  // keyClicks types one key at a time, as a user would, so the enabling rules react to each
  // character.
  void Type(const char* text) { QTest::keyClicks(dialog.Password, text); }
  TRecordingPasswords passwords;
  // passwords is declared before dialog, so it is already constructed when dialog's constructor
  // receives it.
  TRIZODAPasswordDialog dialog;
};

TEST_F(PasswordDialogTest, HasTheDeclaredControls) {
  EXPECT_EQ(dialog.windowTitle(), "Enter password");
  EXPECT_EQ(dialog.GroupBox1->title(), "Password");
  EXPECT_EQ(dialog.Password->parentWidget(), dialog.GroupBox1);
  EXPECT_EQ(dialog.Password->echoMode(), QLineEdit::Password);
  EXPECT_EQ(dialog.AddButton->text(), "&Add");
  EXPECT_EQ(dialog.RemoveButton->text(), "&Remove");
  EXPECT_EQ(dialog.RemoveAllButton->text(), "Re&move all");
  EXPECT_EQ(dialog.OKButton->text(), "&OK");
  EXPECT_EQ(dialog.CancelButton->text(), "Cancel");
  // OK is the default button, so Enter in the box presses it.
  EXPECT_TRUE(dialog.OKButton->isDefault());
  EXPECT_EQ(QApplication::focusWidget(), dialog.Password);
  // Tab moves from the box to Add.
  EXPECT_EQ(dialog.Password->nextInFocusChain(), dialog.AddButton);
}

TEST_F(PasswordDialogTest, TheButtonsFollowTheTextAndWhatWasAdded) {
  // Add, Remove and OK follow whether the box has text. Remove all is always on.
  EXPECT_EQ(Enabled(), "---");
  EXPECT_TRUE(dialog.RemoveAllButton->isEnabled());
  Type("abc");
  EXPECT_EQ(Enabled(), "ARO");
  dialog.Password->clear();
  EXPECT_EQ(Enabled(), "---");

  Type("first");
  QTest::mouseClick(dialog.AddButton, Qt::LeftButton);
  // Add empties the box and puts the focus back in it, ready for the next password.
  EXPECT_EQ(dialog.Password->text(), "");
  EXPECT_EQ(QApplication::focusWidget(), dialog.Password);
  // Once a password has been added, OK stays on with an empty box.
  EXPECT_EQ(Enabled(), "--O");  // a password was added: OK may close

  Type("old");
  QTest::mouseClick(dialog.RemoveButton, Qt::LeftButton);
  EXPECT_EQ(dialog.Password->text(), "");
  QTest::mouseClick(dialog.RemoveAllButton, Qt::LeftButton);
  EXPECT_EQ(QApplication::focusWidget(), dialog.Password);
  // The session sees the calls in the order of the presses: Add, Remove, Clear.
  EXPECT_EQ(passwords.Calls, (std::vector<std::string>{"Add first", "Remove old", "Clear"}));

  QTest::mouseClick(dialog.OKButton, Qt::LeftButton);  // empty box: nothing more added
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(passwords.Calls.size(), 3u);
}

TEST_F(PasswordDialogTest, EnterTakesTheTypedPasswordAndCloses) {
  Type("secret");
  // Return presses the default OK button, which adds the typed text and accepts the dialog.
  QTest::keyClick(dialog.Password, Qt::Key_Return);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(passwords.Calls, (std::vector<std::string>{"Add secret"}));
}

TEST_F(PasswordDialogTest, EnterOnAnEmptyBoxDoesNothing) {
  // With an empty box and nothing added, OK is off, so Return does nothing.
  QTest::keyClick(dialog.Password, Qt::Key_Return);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_TRUE(passwords.Calls.empty());
}

TEST_F(PasswordDialogTest, TheBoxTakesOnlyWhatAPasswordCanHold) {
  struct Case {
    QString typed;
    QString kept;
  };
  // The box holds at most 15 bytes in CP932. Fifteen ASCII digits fit and the sixteenth is
  // refused. Seven kanji take 14 bytes, so an extra x fits but an eighth kanji does not. A
  // character with no CP932 form is refused whatever the space.
  const QString seven_kanji = QStringLiteral("蔵書点検図書館");  // 14 bytes
  const Case cases[] = {
      {QStringLiteral("123456789012345"), QStringLiteral("123456789012345")},
      {QStringLiteral("1234567890123456"), QStringLiteral("123456789012345")},
      {seven_kanji + "x", seven_kanji + "x"},
      {seven_kanji + QStringLiteral("本"), seven_kanji},         // 16 bytes: the last is refused
      {QStringLiteral("ab\U0001F600c"), QStringLiteral("abc")},  // no CP932 form
  };
  for (const Case& c : cases) {
    dialog.Password->clear();
    // Typed a character at a time (one outside the basic plane as a pair).
    for (int i = 0; i < c.typed.size();) {
      const int n = c.typed[i].isHighSurrogate() ? 2 : 1;
      dialog.Password->insert(c.typed.mid(i, n));
      i += n;
    }
    EXPECT_EQ(dialog.Password->text(), c.kept) << c.typed.toStdString();
  }
  dialog.Password->setText(seven_kanji);
  QTest::mouseClick(dialog.AddButton, Qt::LeftButton);
  // The session gets the password as CP932 bytes.
  EXPECT_EQ(passwords.Calls.back(), "Add " + platform::Sjis("蔵書点検図書館"));
}

TEST(ShowPasswordDialog, AnswersYesForOkAndNoForCancel) {
  for (const bool ok : {true, false}) {
    TRecordingPasswords passwords;
    // The zero-time timer fires inside ShowPasswordDialog's modal loop. It finds the dialog as the
    // active modal widget, types and presses a button.
    QTimer::singleShot(0, [ok] {
      auto* d = dynamic_cast<TRIZODAPasswordDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(d, nullptr);
      QTest::keyClicks(d->Password, "pw");
      QTest::mouseClick(ok ? d->OKButton : d->CancelButton, Qt::LeftButton);
    });
    // Cancel gives false and adds nothing, even with text in the box.
    EXPECT_EQ(ShowPasswordDialog(passwords), ok);
    EXPECT_EQ(passwords.Calls,
              ok ? std::vector<std::string>{"Add pw"} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace kvlchk
