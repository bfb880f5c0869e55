/*
 * Implements the dialog service. Dialogs picks the service in use from gCurrent, which
 * TDialogOverride sets and restores, falling back to a single TQtDialogService.
 * CreateMessageDialog turns a message type and button list into a QMessageBox. The caption and
 * icon come from the type, and each button gets its CP932 text, role and result, the result stored
 * as the kvlResult property. Default and escape buttons are then picked. After exec, ResultOf
 * reads the pressed button's property back. File and folder choice use QFileDialog and convert the
 * chosen path back to CP932.
 */
#include "app/Dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QVariant>
#include <memory>

#include "app/Application.h"
#include "app/QtText.h"

namespace kvlchk {
namespace {

struct TDialogTexts {
  // Built once on first use, after which the references CaptionOf and SpecOf hand out stay valid
  // for the whole run.
  std::string Warning = platform::Sjis("警告");
  std::string Error = platform::Sjis("エラー");
  std::string Information = platform::Sjis("情報");
  std::string Confirmation = platform::Sjis("確認");
  std::string Yes = platform::Sjis("はい(&Y)");
  std::string No = platform::Sjis("いいえ(&N)");
  std::string Ok = "OK";
  std::string Cancel = platform::Sjis("キャンセル");
};

const TDialogTexts& Texts() {
  static const TDialogTexts texts;
  return texts;
}

// Null means no override is installed.
TDialogService* gCurrent = nullptr;

QMessageBox::Icon IconOf(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::mtWarning:
      return QMessageBox::Warning;
    case TMsgDlgType::mtError:
      return QMessageBox::Critical;
    case TMsgDlgType::mtInformation:
      return QMessageBox::Information;
    case TMsgDlgType::mtConfirmation:
      return QMessageBox::Question;
    case TMsgDlgType::mtCustom:
      return QMessageBox::NoIcon;
  }
  return QMessageBox::NoIcon;
}

const std::string& CaptionOf(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::mtWarning:
      return Texts().Warning;
    case TMsgDlgType::mtError:
      return Texts().Error;
    case TMsgDlgType::mtInformation:
      return Texts().Information;
    case TMsgDlgType::mtConfirmation:
      return Texts().Confirmation;
    case TMsgDlgType::mtCustom:
      break;
  }
  // mtCustom takes the application title, which stays empty until the program entry sets it.
  return ApplicationTitle();
}

struct TButtonSpec {
  const std::string* text;
  QMessageBox::ButtonRole role;
  TModalResult result;
};

TButtonSpec SpecOf(TMsgDlgBtn button) {
  switch (button) {
    case TMsgDlgBtn::mbYes:
      return {&Texts().Yes, QMessageBox::YesRole, TModalResult::mrYes};
    case TMsgDlgBtn::mbNo:
      return {&Texts().No, QMessageBox::NoRole, TModalResult::mrNo};
    case TMsgDlgBtn::mbOK:
      return {&Texts().Ok, QMessageBox::AcceptRole, TModalResult::mrOk};
    case TMsgDlgBtn::mbCancel:
      return {&Texts().Cancel, QMessageBox::RejectRole, TModalResult::mrCancel};
  }
  return {&Texts().Ok, QMessageBox::AcceptRole, TModalResult::mrOk};
}

TModalResult ResultOf(QMessageBox& box) {
  QAbstractButton* pressed = box.clickedButton();
  // When no button reports a click, the escape button's result stands in; with neither, the result
  // is mrCancel.
  if (pressed == nullptr) pressed = box.escapeButton();
  if (pressed == nullptr) return TModalResult::mrCancel;
  return static_cast<TModalResult>(pressed->property("kvlResult").toInt());
}

}  // namespace

TDialogService& Dialogs() {
  static TQtDialogService qt_service;
  return gCurrent != nullptr ? *gCurrent : qt_service;
}

// Keeps the service it replaces so destruction restores it. Overrides must end in reverse order of
// creation for the chain to unwind.
TDialogOverride::TDialogOverride(TDialogService& service) : FPrevious(gCurrent) {
  gCurrent = &service;
}

TDialogOverride::~TDialogOverride() {
  gCurrent = FPrevious;
}

QMessageBox* CreateMessageDialog(const std::string& msg, TMsgDlgType type,
                                 const TMsgDlgButtons& buttons,
                                 std::optional<TMsgDlgBtn> default_button, QWidget* parent) {
  auto* box = new QMessageBox(parent);
  box->setWindowTitle(QStr(CaptionOf(type)));
  box->setIcon(IconOf(type));
  box->setText(QStr(msg));
  box->setTextFormat(Qt::PlainText);
  // Indexed by the TMsgDlgBtn value. A button listed twice is added twice, but only the last copy
  // is found here.
  QPushButton* by_kind[4] = {};
  for (TMsgDlgBtn b : buttons) {
    TButtonSpec spec = SpecOf(b);
    QPushButton* button = box->addButton(QStr(*spec.text), spec.role);
    button->setProperty("kvlResult", static_cast<int>(spec.result));
    by_kind[static_cast<int>(b)] = button;
  }
  auto pick = [&](std::initializer_list<TMsgDlgBtn> order) -> QPushButton* {
    for (TMsgDlgBtn b : order) {
      if (by_kind[static_cast<int>(b)] != nullptr) return by_kind[static_cast<int>(b)];
    }
    return nullptr;
  };
  // The caller's default, else as on the platform the program comes from:
  // OK, else Yes. Escape and the close box mean Cancel, else No, else OK.
  QPushButton* def = default_button ? by_kind[static_cast<int>(*default_button)] : nullptr;
  // Example: buttons Yes and No with a requested default of OK, which is not among them, fall back
  // to Yes. The escape button is then No.
  if (def == nullptr) def = pick({TMsgDlgBtn::mbOK, TMsgDlgBtn::mbYes});
  if (def != nullptr) box->setDefaultButton(def);
  if (QPushButton* esc = pick({TMsgDlgBtn::mbCancel, TMsgDlgBtn::mbNo, TMsgDlgBtn::mbOK})) {
    box->setEscapeButton(esc);
  }
  return box;
}

TModalResult TQtDialogService::MessageDlg(const std::string& msg, TMsgDlgType type,
                                          const TMsgDlgButtons& buttons,
                                          TMsgDlgBtn default_button) {
  // The unique_ptr owns the box, so it is deleted once exec returns; ResultOf reads it before
  // that.
  std::unique_ptr<QMessageBox> box(
      CreateMessageDialog(msg, type, buttons, default_button, QApplication::activeWindow()));
  box->exec();
  return ResultOf(*box);
}

void TQtDialogService::ShowMessage(const std::string& msg) {
  MessageDlg(msg, TMsgDlgType::mtCustom, {TMsgDlgBtn::mbOK}, TMsgDlgBtn::mbOK);
}

void TQtDialogService::ShowException(const std::string& msg) {
  std::unique_ptr<QMessageBox> box(CreateMessageDialog(msg, TMsgDlgType::mtCustom,
                                                       {TMsgDlgBtn::mbOK}, TMsgDlgBtn::mbOK,
                                                       QApplication::activeWindow()));
  // mtCustom gives the application title and no icon, so the error icon is set afterwards.
  box->setIcon(QMessageBox::Critical);
  box->exec();
}

bool TQtDialogService::ExecuteSaveDialog(TFileDialog& dialog) {
  QFileDialog box(QApplication::activeWindow());
  box.setAcceptMode(QFileDialog::AcceptSave);
  box.setFileMode(QFileDialog::AnyFile);
  box.setDefaultSuffix(QStr(dialog.DefaultExt));
  // The mask matches names in either case ("*.CSV" shows "a.csv" too).
  box.setNameFilter(QStr(dialog.Filter));
  box.setOption(QFileDialog::DontConfirmOverwrite);  // the export asks itself
  box.selectFile(QStr(dialog.FileName));
  if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty()) return false;
  // Only the first selected path is taken, converted back from Qt's string to CP932 for the form.
  dialog.FileName = ToCp932(box.selectedFiles().front());
  return true;
}

bool TQtDialogService::SelectDirectory(std::string& directory) {
  const QString chosen =
      QFileDialog::getExistingDirectory(QApplication::activeWindow(), QString(), QStr(directory));
  // An empty path is how the Qt chooser reports Cancel, so `directory` is left unchanged.
  if (chosen.isEmpty()) return false;
  directory = ToCp932(chosen);
  return true;
}

void TQtDialogService::Beep() {
  QApplication::beep();
}

}  // namespace kvlchk
