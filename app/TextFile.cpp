#include "app/TextFile.h"

#include <cerrno>

#include "platform/cp932.h"
#include "platform/file_system.h"

namespace kvlchk {
namespace {

// Lines are collected up to this many bytes before they go to the file, so a
// million short lines cost a few hundred writes, not a million.
constexpr std::size_t kBufferSize = 64 * 1024;
constexpr std::string_view kLineEnd = "\r\n";

std::string InOutErrorText(int error_code) {
  static const std::string kPattern = platform::Sjis("I/O エラー (");
  return kPattern + std::to_string(error_code) + ")";
}

}  // namespace

EInOutError::EInOutError(int error_code)
    : dataset::Exception(InOutErrorText(error_code)), FErrorCode(error_code) {}

TTextFileWriter::TTextFileWriter(const std::string& path) {
  platform::TOpenOptions options;
  options.Write = true;
  options.Create = true;
  // A text file for other programs: no share lock that could keep them out.
  options.Share = platform::TShareMode::kNone;
  const int error = platform::FileSystem().Open(path, options, &FFile);
  if (error != 0) throw EInOutError(error);
  FBuffer.reserve(kBufferSize);
}

TTextFileWriter::~TTextFileWriter() {
  try {
    Close();
  } catch (const EInOutError&) {
    // Reported by an explicit Close only; a destructor must not throw.
  }
}

void TTextFileWriter::WriteLine(std::string_view line) {
  if (!FFile) throw EInOutError(EBADF);
  FBuffer.append(line);
  FBuffer.append(kLineEnd);
  if (FBuffer.size() >= kBufferSize) Flush();
}

void TTextFileWriter::Flush() {
  if (FBuffer.empty()) return;
  const platform::TIoResult result = FFile->WriteAt(FOffset, FBuffer.data(), FBuffer.size());
  FOffset += result.Bytes;
  // The bytes that did reach the file are not offered again.
  FBuffer.erase(0, result.Bytes);
  if (result.Error != 0) throw EInOutError(result.Error);
  // A short write without an error: the device is full.
  if (!FBuffer.empty()) throw EInOutError(ENOSPC);
}

void TTextFileWriter::Close() {
  if (!FFile) return;
  int error = 0;
  try {
    Flush();
  } catch (const EInOutError& e) {
    error = e.ErrorCode();
  }
  const int close_error = FFile->Close();
  FFile.reset();
  FBuffer.clear();
  if (error == 0) error = close_error;
  if (error != 0) throw EInOutError(error);
}

}  // namespace kvlchk
