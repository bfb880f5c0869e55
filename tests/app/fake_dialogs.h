// A dialog service for tests: records every box the code under test shows
// and answers MessageDlg from a script, without any modal loop.
#pragma once

#include <deque>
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
  };

  // Answers for the coming MessageDlg calls, in order; when none is left a
  // box is answered as if it had been closed (mrCancel).
  std::deque<kvlchk::TModalResult> Answers;
  std::vector<TShown> Shown;

  kvlchk::TModalResult MessageDlg(const std::string& msg, kvlchk::TMsgDlgType type,
                                  const kvlchk::TMsgDlgButtons& buttons) override {
    Shown.push_back({"MessageDlg", msg, type, buttons});
    if (Answers.empty()) return kvlchk::TModalResult::mrCancel;
    kvlchk::TModalResult answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
  void ShowMessage(const std::string& msg) override { Shown.push_back({"ShowMessage", msg}); }
  void ShowException(const std::string& msg) override { Shown.push_back({"ShowException", msg}); }
};

// Installs a TScriptedDialogs for the lifetime of the fixture object.
class TDialogsFixture {
 public:
  TScriptedDialogs Dialogs;

 private:
  kvlchk::TDialogOverride FOverride{Dialogs};
};

}  // namespace kvltest
