// The application object: Qt's application with the system's title and its
// default handling of exceptions.
//
// An exception that leaves an event handler (a button's click, a form's
// activation) is caught where Qt delivers the event and shown in the error
// box of the dialog service; the program goes on, as the user expects of a
// desktop tool. One instance per process, created by the program entry.
#pragma once

#include <QApplication>
#include <exception>
#include <string>

namespace kvlchk {

class TApplication : public QApplication {
 public:
  // `argc` must outlive the object (Qt keeps a reference).
  TApplication(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;
};

// The application title (CP932): shown on the task bar and as the caption of
// plain message boxes. Empty until the program entry sets it.
const std::string& ApplicationTitle();
void SetApplicationTitle(const std::string& title);

// Shows the message of `error` in the dialog service's error box. For use
// where an exception must not travel further (event delivery, program entry).
void ShowException(std::exception_ptr error);

// Runs a handler for a user's action; what it raises goes to the error box.
template <typename F>
void RunHandler(F&& handler) {
  try {
    handler();
  } catch (...) {
    ShowException(std::current_exception());
  }
}

}  // namespace kvlchk
