// TRIZODAPasswordDialog: the standard table password dialog. The engine shows
// it when it meets an encrypted table whose password the session does not
// know and the session has no OnPassword handler; the session then retries
// with its password list.
//
// The dialog (caption "Enter password"): a group "Password" holding a masked
// input box, the buttons "&Add", "&Remove", "Re&move all", then "&OK" (the
// default button) and "Cancel".
//   typing        Add and Remove are on while the box is not empty; OK while
//                 the box is not empty or a password was added
//   Add           adds the text to the session's passwords, empties the box
//                 and puts the focus back in it
//   Remove        removes the text from the session's passwords, empties the
//                 box and puts the focus back in it
//   Remove all    clears the session's passwords
//   OK            adds the text (when there is one) and closes: the answer
//                 is yes
//   Cancel        closes: the answer is no
// The box takes only what a table password can hold: at most 15 bytes of
// CP932 text and no character without a CP932 form (which could never match).
//
// The dialog works on a small interface the session implements, so it does
// not depend on the session component. GUI thread only.
#pragma once

#include <QDialog>
#include <string>

class QGroupBox;
class QLineEdit;
class QPushButton;

namespace kvlchk {

// What the dialog asks of the session (texts CP932).
class TTablePasswords {
 public:
  virtual ~TTablePasswords() = default;
  virtual void AddTablePassword(const std::string& password) = 0;
  virtual void RemoveTablePassword(const std::string& password) = 0;
  virtual void ClearTablePasswords() = 0;
};

// The longest table password, in bytes.
inline constexpr int kMaxTablePasswordLength = 15;

class TRIZODAPasswordDialog : public QDialog {
 public:
  explicit TRIZODAPasswordDialog(TTablePasswords& passwords, QWidget* parent = nullptr);

  QGroupBox* GroupBox1 = nullptr;
  QLineEdit* Password = nullptr;
  QPushButton* AddButton = nullptr;
  QPushButton* RemoveButton = nullptr;
  QPushButton* RemoveAllButton = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;

  void PasswordChange();
  void AddButtonClick();
  void RemoveButtonClick();
  void RemoveAllButtonClick();
  void OKButtonClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::string Text() const;
  void ClearAndFocus();

  TTablePasswords& FPasswords;
  bool FAdded = false;
};

// Shows the dialog modally over the active window; true when it was closed
// with OK (the engine retries with the session's passwords).
bool ShowPasswordDialog(TTablePasswords& passwords);

}  // namespace kvlchk
