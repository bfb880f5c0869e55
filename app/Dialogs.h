// The dialog service: the standard message boxes of the application.
//
// Every message box a form shows goes through the current TDialogService, so
// that tests answer them without a modal loop: a test installs a service of
// its own with a TDialogOverride for its lifetime. The real service shows Qt
// message boxes with the system's captions ("警告", "エラー", "情報", "確認";
// plain messages carry the application title) and button texts ("はい(&Y)",
// "いいえ(&N)", "OK", "キャンセル"), the file-save dialog and the system
// beep. Texts are CP932. GUI thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

class QMessageBox;
class QWidget;

namespace kvlchk {

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum class TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel };
using TMsgDlgButtons = std::vector<TMsgDlgBtn>;
enum class TModalResult { mrNone, mrOk, mrCancel, mrYes, mrNo };

// A file dialog as a form declares it (texts CP932).
struct TFileDialog {
  std::string DefaultExt;  // added to a chosen name without extension
  std::string FileName;    // the name proposed; the path chosen after Execute
  std::string Filter;      // a file mask, "*.CSV"
};

class TDialogService {
 public:
  virtual ~TDialogService() = default;

  // A message box of kind `type`, captioned by its kind (mtCustom: the
  // application title), with `buttons` in the given order and
  // `default_button` (one of them) as the button Enter presses. A question
  // that deletes or overwrites data passes its safe answer there: a barcode
  // scanner ends every scan with Enter, and a scan must never answer it.
  // Returns the result of the button pressed; closing the box counts as the
  // Cancel button if there is one, else No, else OK.
  virtual TModalResult MessageDlg(const std::string& msg, TMsgDlgType type,
                                  const TMsgDlgButtons& buttons, TMsgDlgBtn default_button) = 0;
  // A plain message box titled with the application title, with OK.
  virtual void ShowMessage(const std::string& msg) = 0;
  // The error box for an exception that no handler caught: the application
  // title, an error icon and OK.
  virtual void ShowException(const std::string& msg) = 0;
  // The file-save dialog: true when the user chose a file, whose path is
  // then in `dialog.FileName`; false (and `dialog` unchanged) on Cancel.
  virtual bool ExecuteSaveDialog(TFileDialog& dialog) = 0;
  // The system beep, for input that was refused without a message box.
  virtual void Beep() = 0;
  // The folder chooser, starting in `directory` (CP932): true when the user
  // chose a folder, whose path is then in `directory`; false (and
  // `directory` unchanged) on Cancel. A service without one cancels.
  virtual bool SelectDirectory(std::string& directory) {
    (void)directory;
    return false;
  }
};

// The service in use: the innermost TDialogOverride's, or the Qt one.
TDialogService& Dialogs();

// Installs `service` as the current one until destroyed; nests.
class TDialogOverride {
 public:
  explicit TDialogOverride(TDialogService& service);
  ~TDialogOverride();
  TDialogOverride(const TDialogOverride&) = delete;
  TDialogOverride& operator=(const TDialogOverride&) = delete;

 private:
  TDialogService* FPrevious;
};

// The real service: modal QMessageBox dialogs over the active window.
class TQtDialogService : public TDialogService {
 public:
  TModalResult MessageDlg(const std::string& msg, TMsgDlgType type, const TMsgDlgButtons& buttons,
                          TMsgDlgBtn default_button) override;
  void ShowMessage(const std::string& msg) override;
  void ShowException(const std::string& msg) override;
  bool ExecuteSaveDialog(TFileDialog& dialog) override;
  void Beep() override;
  bool SelectDirectory(std::string& directory) override;
};

// Builds (without showing) the box TQtDialogService shows for these
// arguments; the caller owns it. Each button carries its TModalResult as the
// property "kvlResult" (an int). Without `default_button` (or when it is not
// among `buttons`) the default is the platform's: OK, else Yes.
QMessageBox* CreateMessageDialog(const std::string& msg, TMsgDlgType type,
                                 const TMsgDlgButtons& buttons,
                                 std::optional<TMsgDlgBtn> default_button = std::nullopt,
                                 QWidget* parent = nullptr);

}  // namespace kvlchk
