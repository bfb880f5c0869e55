// Writing a text file the way the program's exports do: created (or emptied)
// at once, filled line by line, closed. Each line ends with carriage return
// and line feed and its bytes are written as they are (CP932, no byte-order
// mark).
//
// A failure to create or write the file raises EInOutError, the runtime's
// input-output error: "I/O エラー (%d)" with the operating system's error
// number. What was written before a failure stays in the file: destroying a
// writer (on any path, an exception included) hands its buffered lines to the
// file and closes it, so an export cut short by an error leaves the lines
// written so far.
//
// The file goes through the platform's file system (platform/file_system.h),
// so tests inject write failures there. A writer belongs to one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/database_error.h"

namespace platform {
class TOsFile;
}

namespace kvlchk {

// An input-output error of a text file.
class EInOutError : public dataset::Exception {
 public:
  // `error_code`: the errno value; the message reads "I/O エラー (<code>)".
  explicit EInOutError(int error_code);
  int ErrorCode() const { return FErrorCode; }

 private:
  int FErrorCode;
};

class TTextFileWriter {
 public:
  // Creates the file `path` (CP932), replacing any file of that name.
  // Raises EInOutError when it cannot be created.
  explicit TTextFileWriter(const std::string& path);
  // Writes what is still buffered and closes the file; errors are not
  // reported here (call Close to see them).
  ~TTextFileWriter();
  TTextFileWriter(const TTextFileWriter&) = delete;
  TTextFileWriter& operator=(const TTextFileWriter&) = delete;

  // Appends `line` and the line end. Raises EInOutError when the file
  // cannot take the bytes.
  void WriteLine(std::string_view line);
  // Writes what is buffered and closes the file. Raises EInOutError; after a
  // failure the file is closed all the same. Further calls do nothing.
  void Close();

 private:
  void Flush();

  std::unique_ptr<platform::TOsFile> FFile;
  std::string FBuffer;
  std::uint64_t FOffset = 0;
};

}  // namespace kvlchk
