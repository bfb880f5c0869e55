// Byte streams: the abstract `TStream` (Read, Write, Seek, Size, Position),
// `TMemoryStream` over a growable buffer, `TFileStream` over a file, and the
// base of BLOB streams a dataset hands out through CreateBlobStream.
//
// A stream belongs to whoever created it; a BLOB stream refers to its field
// and dataset and must be destroyed before them (it writes back on
// destruction). Streams are used from one thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dataset/db_types.h"

namespace dataset {

enum TSeekOrigin : std::uint8_t { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  virtual ~TStream() = default;

  // Reads up to `count` bytes at the position and advances it; returns the
  // number read (0 at the end).
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  // Writes `count` bytes at the position and advances it; returns the number
  // written.
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  // Moves the position; returns the new position. Positions below 0 are
  // clamped to 0; positions past the end are allowed (a write there fills the
  // gap with zeros).
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

  virtual std::int64_t Size();
  // Truncates or extends (with zeros); the position is kept within the size.
  virtual void SetSize(std::int64_t size);
  std::int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(std::int64_t position) { Seek(position, soBeginning); }

  // As Read and Write, raising EReadError / EWriteError when fewer bytes move.
  void ReadBuffer(void* buffer, std::int64_t count);
  void WriteBuffer(const void* buffer, std::int64_t count);
  // Copies `count` bytes (all from the start when 0) from `source`; returns the
  // number copied.
  std::int64_t CopyFrom(TStream& source, std::int64_t count);
  // The bytes from the position to the end.
  std::string ReadAll();
};

class TMemoryStream : public TStream {
 public:
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(FData.size()); }
  void SetSize(std::int64_t size) override;

  void Clear();
  const std::string& Data() const { return FData; }
  void LoadFromStream(TStream& source);
  void SaveToStream(TStream& target);
  // Whole-file load and save (path in CP932). Raise EFOpenError/EFCreateError.
  void LoadFromFile(const std::string& path);
  void SaveToFile(const std::string& path);

 private:
  std::string FData;
  std::int64_t FPosition = 0;
};

// Open modes of a file stream.
enum TFileMode : std::uint8_t { fmCreate, fmOpenRead, fmOpenWrite, fmOpenReadWrite };

class TFileStream : public TStream {
 public:
  // Opens `path` (CP932); fmCreate creates or truncates. Raises EFCreateError
  // or EFOpenError with the path and the system's reason.
  TFileStream(const std::string& path, TFileMode mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  void SetSize(std::int64_t size) override;
  const std::string& FileName() const { return FPath; }

 private:
  std::FILE* FFile = nullptr;
  std::string FPath;
  std::string FNativePath;
};

// Base of the streams over one BLOB field of a dataset's current record.
class TBlobStream : public TStream {
 public:
  TBlobStream(TField& field, TBlobStreamMode mode) : FField(field), FMode(mode) {}
  TField& Field() const { return FField; }
  TBlobStreamMode Mode() const { return FMode; }

 protected:
  TField& FField;
  TBlobStreamMode FMode;
};

}  // namespace dataset
