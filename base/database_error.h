// The framework's exception classes.
//
// `Exception` is the root of every error the system reports to the user: a
// message text (CP932 bytes, as all text above the platform layer) and a help
// context. `EDatabaseError` is the dataset framework's error; the table engine's
// `ERIZODAEngineError` derives from it, and the framework raises it directly
// with fixed texts ("Table is not in edit or insert mode.", ...).
//
// `EAbort` is the silent exception: it unwinds an operation that a handler
// chose to abandon (an `OnPostError` answering daAbort) and the application's
// error box does not show it. `EConvertError` reports a text that is not a
// valid number, date or time outside any field; `EStreamError` and its
// descendants report stream and file failures.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace dataset {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message, int help_context = 0)
      : FMessage(std::move(message)), FHelpContext(help_context) {}

  // The message in CP932.
  const std::string& Message() const noexcept { return FMessage; }
  int HelpContext() const noexcept { return FHelpContext; }
  const char* what() const noexcept override { return FMessage.c_str(); }

 protected:
  void SetMessage(std::string message) { FMessage = std::move(message); }

 private:
  std::string FMessage;
  int FHelpContext;
};

class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
};

class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

class EStreamError : public Exception {
 public:
  using Exception::Exception;
};
class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// Raises EDatabaseError with `message`.
[[noreturn]] inline void DatabaseError(std::string message) {
  throw EDatabaseError(std::move(message));
}

}  // namespace dataset
