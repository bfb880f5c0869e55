// A dialog service for tests: records every box the code under test shows
// and answers MessageDlg and the file-save dialog from a script, without any
// modal loop; counts beeps.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/Dialogs.h"

namespace kvltest {

class TScriptedDialogs : public kvlchk::TDialogService {
 public:
  struct TShown {
    std::string call;  // "MessageDlg", "ShowMessage" or "ShowException"
    std::string msg;   // CP932
    kvlchk::TMsgDlgType type = kvlchk::TMsgDlgType::mtCustom;
    kvlchk::TMsgDlgButtons buttons;
    std::optional<kvlchk::TMsgDlgBtn> default_button;  // MessageDlg only
  };

  // Answers for the coming MessageDlg calls, in order; when none is left a
  // box is answered as if it had been closed (mrCancel).
  std::deque<kvlchk::TModalResult> Answers;
  std::vector<TShown> Shown;

  kvlchk::TModalResult MessageDlg(const std::string& msg, kvlchk::TMsgDlgType type,
                                  const kvlchk::TMsgDlgButtons& buttons,
                                  kvlchk::TMsgDlgBtn default_button) override {
    Shown.push_back({"MessageDlg", msg, type, buttons, default_button});
    if (Answers.empty()) return kvlchk::TModalResult::mrCancel;
    kvlchk::TModalResult answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
  void ShowMessage(const std::string& msg) override { Shown.push_back({"ShowMessage", msg}); }
  void ShowException(const std::string& msg) override { Shown.push_back({"ShowException", msg}); }

  // Answers for the coming save dialogs: a path (CP932), or nullopt for
  // Cancel; when none is left the dialog is cancelled. Each dialog shown is
  // recorded as it was declared.
  std::deque<std::optional<std::string>> SaveAnswers;
  std::vector<kvlchk::TFileDialog> SaveDialogs;
  bool ExecuteSaveDialog(kvlchk::TFileDialog& dialog) override {
    SaveDialogs.push_back(dialog);
    if (SaveAnswers.empty() || !SaveAnswers.front()) {
      if (!SaveAnswers.empty()) SaveAnswers.pop_front();
      return false;
    }
    dialog.FileName = *SaveAnswers.front();
    SaveAnswers.pop_front();
    return true;
  }

  int Beeps = 0;
  void Beep() override { ++Beeps; }

  // Answers for the coming folder choosers: a path (CP932), or nullopt for
  // Cancel; when none is left the chooser is cancelled. The starting folder
  // of each is recorded.
  std::deque<std::optional<std::string>> DirectoryAnswers;
  std::vector<std::string> DirectoryStarts;
  bool SelectDirectory(std::string& directory) override {
    DirectoryStarts.push_back(directory);
    if (DirectoryAnswers.empty()) return false;
    const std::optional<std::string> answer = DirectoryAnswers.front();
    DirectoryAnswers.pop_front();
    if (!answer) return false;
    directory = *answer;
    return true;
  }
};

// Installs a TScriptedDialogs for the lifetime of the fixture object.
class TDialogsFixture {
 public:
  TScriptedDialogs Dialogs;

 private:
  kvlchk::TDialogOverride FOverride{Dialogs};
};

}  // namespace kvltest
