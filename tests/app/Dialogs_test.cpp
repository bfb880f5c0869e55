/*
 * Tests the Qt message boxes behind the dialog service: the caption and icon for each kind, the
 * button texts with their default and escape buttons, the results MessageDlg returns when a
 * button, Escape or Enter is pressed, and how dialog overrides nest. Boxes from
 * CreateMessageDialog are checked without being shown. MessageDlg runs a modal loop, so each test
 * first queues a zero-delay timer that acts on the active modal box from inside that loop.
 */
#include "app/Dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>

#include "app/Application.h"
#include "app/QtText.h"
#include "platform/cp932.h"
#include "tests/app/fake_dialogs.h"

namespace kvlchk {
namespace {

using platform::Sjis;

// Button texts are converted back to CP932 so they compare with Sjis literals.
std::vector<std::string> ButtonTexts(QMessageBox& box) {
  std::vector<std::string> texts;
  for (QAbstractButton* b : box.buttons()) texts.push_back(ToCp932(b->text()));
  return texts;
}

TEST(MessageDialog, CaptionAndIconFollowTheKind) {
  struct Case {
    TMsgDlgType type;
    std::string caption;
    QMessageBox::Icon icon;
  };
  const Case cases[] = {
      {TMsgDlgType::mtWarning, Sjis("警告"), QMessageBox::Warning},
      {TMsgDlgType::mtError, Sjis("エラー"), QMessageBox::Critical},
      {TMsgDlgType::mtInformation, Sjis("情報"), QMessageBox::Information},
      {TMsgDlgType::mtConfirmation, Sjis("確認"), QMessageBox::Question},
      {TMsgDlgType::mtCustom, Sjis("図書登録"), QMessageBox::NoIcon},
  };
  for (const Case& c : cases) {
    // The test owns the created box, and unique_ptr deletes it at the end of each case.
    std::unique_ptr<QMessageBox> box(CreateMessageDialog(Sjis("本文"), c.type, {TMsgDlgBtn::mbOK}));
    EXPECT_EQ(ToCp932(box->windowTitle()), c.caption);
    EXPECT_EQ(box->icon(), c.icon);
    EXPECT_EQ(ToCp932(box->text()), Sjis("本文"));
  }
}

TEST(MessageDialog, ButtonsCarryTheSystemTextsDefaultAndEscape) {
  struct Case {
    TMsgDlgButtons buttons;
    std::vector<std::string> texts;
    std::string default_text;
    std::string escape_text;
  };
  // The expected system texts, including the accelerator marks.
  const std::string yes = Sjis("はい(&Y)"), no = Sjis("いいえ(&N)"), cancel = Sjis("キャンセル");
  // Yes/No without Cancel makes No the escape button; with OK alone, OK is both default and
  // escape.
  const Case cases[] = {
      {{TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}, {yes, no}, yes, no},
      {{TMsgDlgBtn::mbOK}, {"OK"}, "OK", "OK"},
      {{TMsgDlgBtn::mbOK, TMsgDlgBtn::mbCancel}, {"OK", cancel}, "OK", cancel},
      {{TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo, TMsgDlgBtn::mbCancel}, {yes, no, cancel}, yes, cancel},
  };
  for (const Case& c : cases) {
    std::unique_ptr<QMessageBox> box(
        CreateMessageDialog("?", TMsgDlgType::mtConfirmation, c.buttons));
    std::vector<std::string> texts = ButtonTexts(*box);
    // Both lists are sorted, so only the set of texts is compared, not the buttons' order.
    std::sort(texts.begin(), texts.end());
    std::vector<std::string> expected = c.texts;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(texts, expected);
    ASSERT_NE(box->defaultButton(), nullptr);
    EXPECT_EQ(ToCp932(box->defaultButton()->text()), c.default_text);
    ASSERT_NE(box->escapeButton(), nullptr);
    EXPECT_EQ(ToCp932(box->escapeButton()->text()), c.escape_text);
  }
}

// Presses, from inside the modal loop, the button of the shown box whose text
// is `text`; an empty text presses Escape.
void AnswerWhenShown(const std::string& text) {
  // Zero delay fires once the modal loop runs, after MessageDlg has shown the box.
  QTimer::singleShot(0, [text] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    if (text.empty()) {
      QTest::keyClick(box, Qt::Key_Escape);
      return;
    }
    for (QAbstractButton* b : box->buttons()) {
      if (ToCp932(b->text()) == text) {
        b->click();
        return;
      }
    }
    ADD_FAILURE() << "no such button";
    // Rejecting ends the modal loop, so a missing button fails the test instead of hanging it.
    box->reject();
  });
}

TEST(QtDialogService, ReturnsTheButtonPressed) {
  TQtDialogService service;
  const TMsgDlgButtons yes_no = {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo};
  AnswerWhenShown(Sjis("はい(&Y)"));
  EXPECT_EQ(service.MessageDlg("?", TMsgDlgType::mtInformation, yes_no, TMsgDlgBtn::mbYes),
            TModalResult::mrYes);
  AnswerWhenShown(Sjis("いいえ(&N)"));
  EXPECT_EQ(service.MessageDlg("?", TMsgDlgType::mtInformation, yes_no, TMsgDlgBtn::mbYes),
            TModalResult::mrNo);
  // Escape on a Yes/No box gives No; on the OK/Cancel box below it gives Cancel.
  AnswerWhenShown("");
  EXPECT_EQ(service.MessageDlg("?", TMsgDlgType::mtInformation, yes_no, TMsgDlgBtn::mbYes),
            TModalResult::mrNo);
  AnswerWhenShown("");
  EXPECT_EQ(service.MessageDlg("?", TMsgDlgType::mtWarning,
                               {TMsgDlgBtn::mbOK, TMsgDlgBtn::mbCancel}, TMsgDlgBtn::mbOK),
            TModalResult::mrCancel);
  // ShowMessage returns nothing; the timer only has to close its OK box.
  AnswerWhenShown("OK");
  service.ShowMessage(Sjis("完了"));
}

// A scanner ends every scan with Enter: on a box whose caller names the safe
// answer as its default, Enter alone gives that answer and nothing else.
TEST(QtDialogService, EnterGivesTheDefaultTheCallerNamed) {
  struct Case {
    TMsgDlgButtons buttons;
    TMsgDlgBtn default_button;
    TModalResult enter;
  };
  const Case cases[] = {
      {{TMsgDlgBtn::mbNo, TMsgDlgBtn::mbOK}, TMsgDlgBtn::mbNo, TModalResult::mrNo},
      {{TMsgDlgBtn::mbOK, TMsgDlgBtn::mbCancel}, TMsgDlgBtn::mbCancel, TModalResult::mrCancel},
      {{TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo, TMsgDlgBtn::mbCancel},
       TMsgDlgBtn::mbNo,
       TModalResult::mrNo},
      {{TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}, TMsgDlgBtn::mbYes, TModalResult::mrYes},
  };
  TQtDialogService service;
  for (const Case& c : cases) {
    // Enter is pressed on whichever box is modal, so the result comes from the caller's named
    // default alone.
    QTimer::singleShot(0, [] {
      QWidget* box = QApplication::activeModalWidget();
      ASSERT_NE(box, nullptr);
      QTest::keyClick(box, Qt::Key_Return);
    });
    // The named default is not always the first button; OK/Cancel with Cancel named returns
    // mrCancel on Enter.
    EXPECT_EQ(service.MessageDlg("?", TMsgDlgType::mtWarning, c.buttons, c.default_button),
              c.enter);
    std::unique_ptr<QMessageBox> box(
        CreateMessageDialog("?", TMsgDlgType::mtWarning, c.buttons, c.default_button));
    ASSERT_NE(box->defaultButton(), nullptr);
    // The default button's kvlResult property holds the modal result it returns.
    EXPECT_EQ(static_cast<TModalResult>(box->defaultButton()->property("kvlResult").toInt()),
              c.enter);
  }
}

TEST(DialogOverride, NestsAndRestores) {
  kvltest::TScriptedDialogs outer, inner;
  {
    TDialogOverride a(outer);
    {
      // The inner override takes precedence while it lives; ending it brings back the outer one.
      TDialogOverride b(inner);
      Dialogs().ShowMessage("1");
    }
    Dialogs().ShowMessage("2");
  }
  // Once both overrides end, Dialogs() is the Qt service again.
  EXPECT_NE(dynamic_cast<TQtDialogService*>(&Dialogs()), nullptr);
  ASSERT_EQ(inner.Shown.size(), 1u);
  EXPECT_EQ(inner.Shown[0].msg, "1");
  ASSERT_EQ(outer.Shown.size(), 1u);
  EXPECT_EQ(outer.Shown[0].msg, "2");
}

}  // namespace
}  // namespace kvlchk
