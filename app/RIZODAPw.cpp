/*
 * Builds the password dialog with fixed geometry and wires each button to a handler that passes
 * the box's CP932 text to the TTablePasswords it holds. PasswordChange keeps the buttons' enabled
 * state in step with the box and with FAdded, which records that a password was added so OK stays
 * usable after Add empties the box. ShowPasswordDialog runs the dialog modally and reports whether
 * it was accepted.
 */
#include "app/RIZODAPw.h"

#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QValidator>

#include "app/QtText.h"

namespace kvlchk {
namespace {

// Accepts the texts a table password can be: CP932 throughout, and short
// enough for the session's password list.
class TPasswordValidator final : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int&) const override {
    const std::string bytes = ToCp932(input);
    // Round-trips the text: a character without a CP932 form comes back as '?', so the strings
    // differ and the keystroke is refused.
    if (QStr(bytes) != input) return Invalid;  // a character without a CP932 form
    // The limit counts CP932 bytes, not characters: seven double-byte characters (14 bytes) pass,
    // an eighth makes 16 and is refused.
    return static_cast<int>(bytes.size()) <= kMaxTablePasswordLength ? Acceptable : Invalid;
  }
};

QPushButton* MakeButton(const char* caption, const QRect& geometry, QWidget* parent) {
  auto* button = new QPushButton(QString::fromLatin1(caption), parent);
  button->setGeometry(geometry);
  // Focus alone never makes a button the default, so Enter presses only OK.
  button->setAutoDefault(false);
  return button;
}

}  // namespace

TRIZODAPasswordDialog::TRIZODAPasswordDialog(TTablePasswords& passwords, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      FPasswords(passwords) {
  setObjectName(QStringLiteral("RIZODAPasswordDialog"));
  setWindowTitle(QStringLiteral("Enter password"));
  setFixedSize(254, 134);

  GroupBox1 = new QGroupBox(QStringLiteral("Password"), this);
  GroupBox1->setGeometry(8, 6, 153, 50);
  Password = new QLineEdit(GroupBox1);
  Password->setGeometry(8, 20, 137, 22);
  Password->setEchoMode(QLineEdit::Password);
  Password->setValidator(new TPasswordValidator(Password));

  AddButton = MakeButton("&Add", {168, 8, 78, 25}, this);
  RemoveButton = MakeButton("&Remove", {168, 38, 78, 25}, this);
  RemoveAllButton = MakeButton("Re&move all", {168, 68, 78, 25}, this);
  OKButton = MakeButton("&OK", {8, 100, 75, 25}, this);
  OKButton->setDefault(true);
  CancelButton = MakeButton("Cancel", {88, 100, 75, 25}, this);

  setTabOrder(Password, AddButton);
  setTabOrder(AddButton, RemoveButton);
  setTabOrder(RemoveButton, RemoveAllButton);
  setTabOrder(RemoveAllButton, OKButton);
  setTabOrder(OKButton, CancelButton);

  connect(Password, &QLineEdit::textChanged, this, [this] { PasswordChange(); });
  connect(AddButton, &QPushButton::clicked, this, [this] { AddButtonClick(); });
  connect(RemoveButton, &QPushButton::clicked, this, [this] { RemoveButtonClick(); });
  connect(RemoveAllButton, &QPushButton::clicked, this, [this] { RemoveAllButtonClick(); });
  connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
  // Sets the starting state: with an empty box and nothing added, Add, Remove and OK start
  // disabled.
  PasswordChange();
}

std::string TRIZODAPasswordDialog::Text() const {
  return ToCp932(Password->text());
}

void TRIZODAPasswordDialog::ClearAndFocus() {
  Password->clear();
  Password->setFocus();
}

void TRIZODAPasswordDialog::PasswordChange() {
  const bool has_text = !Password->text().isEmpty();
  AddButton->setEnabled(has_text);
  RemoveButton->setEnabled(has_text);
  // OK stays on once a password was added, so an empty box can still close the dialog with OK.
  OKButton->setEnabled(has_text || FAdded);
}

void TRIZODAPasswordDialog::AddButtonClick() {
  FPasswords.AddTablePassword(Text());
  // Set before the box is cleared, so the PasswordChange that the clearing triggers through
  // textChanged already leaves OK enabled.
  FAdded = true;
  ClearAndFocus();
  PasswordChange();
}

void TRIZODAPasswordDialog::RemoveButtonClick() {
  FPasswords.RemoveTablePassword(Text());
  // FAdded is left as it is, so OK stays enabled after an earlier Add even when that password is
  // removed again.
  ClearAndFocus();
}

void TRIZODAPasswordDialog::RemoveAllButtonClick() {
  FPasswords.ClearTablePasswords();
  Password->setFocus();
}

void TRIZODAPasswordDialog::OKButtonClick() {
  // After passwords were added, OK with an empty box only closes: an empty
  // password is no password.
  if (!Password->text().isEmpty()) FPasswords.AddTablePassword(Text());
  accept();
}

void TRIZODAPasswordDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Centres the dialog on its screen each time it is shown, after the base class has handled the
  // event.
  if (QScreen* s = screen()) move(s->geometry().center() - rect().center());
  Password->setFocus();
}

bool ShowPasswordDialog(TTablePasswords& passwords) {
  TRIZODAPasswordDialog dialog(passwords, QApplication::activeWindow());
  return dialog.exec() == QDialog::Accepted;
}

}  // namespace kvlchk
