#include "app/Application.h"

#include "app/Dialogs.h"
#include "base/database_error.h"

namespace kvlchk {
namespace {

std::string& TitleStore() {
  static std::string title;
  return title;
}

}  // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  // Qt must never see an exception pass through its event loop: the stack of
  // the toolkit is not prepared for it.
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ShowException(std::current_exception());
    return false;
  }
}

const std::string& ApplicationTitle() {
  return TitleStore();
}

void SetApplicationTitle(const std::string& title) {
  TitleStore() = title;
}

void ShowException(std::exception_ptr error) {
  std::string msg;
  try {
    std::rethrow_exception(error);
  } catch (const dataset::Exception& e) {
    msg = e.Message();
  } catch (const std::exception& e) {
    msg = e.what();
  } catch (...) {
    msg = "Unknown exception";
  }
  Dialogs().ShowException(msg);
}

}  // namespace kvlchk
