// Whole-file copies of the registry: TFileList::CopyTo and CopyFrom, plain or
// as the framed compressed form of file_copy_layout.h.
#include <algorithm>
#include <cerrno>
#include <span>
#include <vector>

#include "base/engine_error.h"
#include "engine/storage/compression.h"
#include "engine/storage/file_copy_layout.h"
#include "engine/storage/file_list.h"

namespace rizoda {
namespace {

using namespace copy_layout;
// Each compressed frame holds one piece that CopyPieces read, so the layout's piece size and the
// registry's copy chunk size must stay equal; the build fails if either changes alone.
static_assert(kCopyPieceSize == TFileList::kCopyChunkSize);

// Calls the callback whenever the whole percentage has moved on by at least
// `step` since the last call, and with 100 at the end.
class TProgressReporter {
 public:
  // A step below 1 is raised to 1. The callback is kept by reference, so it must outlive the
  // reporter; CopyTo and CopyFrom keep both for the whole copy.
  TProgressReporter(const TProgressCallback& callback, int step, std::uint64_t total)
      : FCallback(callback), FStep(std::max(step, 1)), FTotal(total) {}

  // Works in whole percent of source bytes consumed, rounded down and clamped at 100. With total
  // 200000 and step 40: done 65536 gives 32, which is not reported; 131072 gives 65, which is
  // reported; 196608 gives 98, which is skipped as only 33 past 65; Finish then reports 100.
  void Update(std::uint64_t done) {
    if (!FCallback || FTotal == 0) return;
    int percent = static_cast<int>(static_cast<long double>(std::min(done, FTotal)) * 100 /
                                   static_cast<long double>(FTotal));
    if (percent - FLast >= FStep) Report(percent);
  }
  // An empty source leaves Update silent, so Finish still gives it a single report of 100.
  void Finish() {
    if (FCallback && FLast < 100) Report(100);
  }

 private:
  void Report(int percent) {
    FLast = percent;
    FCallback(percent);
  }

  const TProgressCallback& FCallback;
  int FStep;
  std::uint64_t FTotal;
  // Starts at 0, so the first report needs at least `step` percent.
  int FLast = 0;
};

TFileResult Damaged() {
  return TFileResult::Failure(RIZODA_UNCOMPRESS);
}

// Writes all of `bytes` at `offset`; 9218 unless every byte was written.
TFileResult WriteAll(TAbstractFile* file, std::uint64_t offset,
                     std::span<const std::uint8_t> bytes) {
  TFileResult r = file->WriteAt(offset, bytes.data(), bytes.size());
  // A successful but partial write becomes a failure, so callers can advance their offset by the
  // full span.
  if (r.Ok() && static_cast<std::size_t>(r.Value) != bytes.size()) {
    return TFileResult::Failure(RIZODA_WRITEERR);
  }
  return r;
}

// Reads exactly `bytes.size()` bytes at `offset`; `short_code` when the file
// ends first.
TFileResult ReadAll(TAbstractFile* file, std::uint64_t offset, std::span<std::uint8_t> bytes,
                    std::uint16_t short_code) {
  TFileResult r = file->ReadAt(offset, bytes.data(), bytes.size());
  // The short read takes the caller's code, so in UnpackFrames a copy ending mid-frame counts as
  // damage, not as an I/O error.
  if (r.Ok() && static_cast<std::size_t>(r.Value) != bytes.size()) {
    return TFileResult::Failure(short_code);
  }
  return r;
}

// Copies `source` into `target` from their starts; returns the bytes of
// `source` copied or the failure.
TFileResult CopyPieces(TAbstractFile* source, TAbstractFile* target, bool compress,
                       TProgressReporter& progress) {
  TFileResult size = source->Size();
  if (!size.Ok()) return size;
  const auto total = static_cast<std::uint64_t>(size.Value);
  std::vector<std::uint8_t> piece(kCopyPieceSize);
  std::vector<std::uint8_t> frame;
  std::uint64_t done = 0;
  // `done` counts source bytes and `written` counts target bytes; they differ only when
  // compressing, where each piece adds a header and its packed length.
  std::uint64_t written = 0;
  while (done < total) {
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyPieceSize, total - done));
    TFileResult r = source->ReadAt(done, piece.data(), want);
    if (!r.Ok()) return r;
    auto got = static_cast<std::size_t>(r.Value);
    if (got == 0) break;  // the file was cut meanwhile
    std::span<const std::uint8_t> data(piece.data(), got);
    if (compress) {
      std::vector<std::uint8_t> packed;
      // Rejecting packed sizes above kMaxPacked keeps every frame written here acceptable to
      // TFrameHeaderView::Valid when read back.
      if (!TryCompressBuffer(data, kCompressionLevel, &packed) || packed.size() > kMaxPacked) {
        return TFileResult::Failure(RIZODA_COMPRESS);
      }
      // The frame buffer is reused: assign resets it to eight zero header bytes, then the packed
      // bytes follow. A 65536-byte piece packed to 1200 bytes gives a 1208-byte frame, so
      // `written` advances by 1208 while `done` advances by 65536.
      frame.assign(kFrameHeaderSize, 0);
      TFrameHeaderView header(frame.data());
      header.SetPackedLength(static_cast<std::uint32_t>(packed.size()));
      header.SetPieceLength(static_cast<std::uint32_t>(got));
      frame.insert(frame.end(), packed.begin(), packed.end());
      data = frame;
    }
    if (TFileResult w = WriteAll(target, written, data); !w.Ok()) return w;
    written += data.size();
    done += got;
    // Progress follows source bytes, matching the reporter's total taken from the source's size.
    progress.Update(done);
  }
  return TFileResult::Success(static_cast<std::int64_t>(written));
}

// Inflates the frames of `source` into `target`; returns the bytes written.
TFileResult UnpackFrames(TAbstractFile* source, TAbstractFile* target,
                         TProgressReporter& progress) {
  TFileResult size = source->Size();
  if (!size.Ok()) return size;
  const auto total = static_cast<std::uint64_t>(size.Value);
  std::vector<std::uint8_t> packed;
  std::vector<std::uint8_t> piece;
  std::uint8_t header_bytes[kFrameHeaderSize];
  std::uint64_t done = 0;
  std::uint64_t written = 0;
  // Frames follow each other with no gap, so each header starts right after the previous frame's
  // packed bytes; a trailing partial header fails ReadAll.
  while (done < total) {
    if (TFileResult r = ReadAll(source, done, header_bytes, RIZODA_UNCOMPRESS); !r.Ok()) return r;
    TFrameHeaderView header(header_bytes);
    // Checked before the resize, so a damaged length cannot make `packed` grow beyond kMaxPacked
    // bytes.
    if (!header.Valid()) return Damaged();
    packed.resize(header.PackedLength());
    if (TFileResult r = ReadAll(source, done + kFrameHeaderSize, packed, RIZODA_UNCOMPRESS);
        !r.Ok()) {
      return r;
    }
    if (!TryDecompressBuffer(packed, header.PieceLength(), header.PieceLength(), &piece) ||
        piece.size() != header.PieceLength()) {
      return Damaged();
    }
    if (TFileResult w = WriteAll(target, written, piece); !w.Ok()) return w;
    written += piece.size();
    // The source offset moves by the whole frame (header plus packed bytes), while the target
    // offset moves by the inflated piece.
    done += kFrameHeaderSize + packed.size();
    progress.Update(done);
  }
  return TFileResult::Success(static_cast<std::int64_t>(written));
}

}  // namespace

TFileResult TFileList::CopyTo(TAbstractFile* file, int handle, const std::string& target,
                              bool compress, const TProgressCallback& progress, int step) {
  {
    // The lock covers only the check that `file` is registered and that `handle` is one of its
    // handles; the copy itself runs after it is released.
    std::lock_guard guard(FLock);
    if (IndexOf(file) < 0 || file->FindHandle(handle) < 0) {
      return TFileResult::Failure(RIZODA_OSEBADF, EBADF);
    }
  }
  // The target is created in the same storage kind (memory or disk) as the source, and the guard
  // deletes it there.
  const bool in_memory = file->InMemory();
  TOpenedFile out;
  TFileResult r = CreateFile(target, in_memory, false, &out);
  if (!r.Ok()) return r;
  // Closes the target on every way out, and removes it unless it is whole.
  struct TTargetGuard {
    TFileList* List;
    TOpenedFile Out;
    std::string Name;
    bool InMemory;
    bool Complete = false;
    // Clearing Out.File stops the destructor from closing a second time; a failed close leaves
    // Complete false, so the target is still deleted.
    TFileResult Close() {
      TFileResult closed = List->CloseFile(Out.File, Out.Handle);
      Out.File = nullptr;
      return closed;
    }
    ~TTargetGuard() {
      if (Out.File != nullptr) Close();
      if (!Complete) List->DeleteFile(Name, InMemory);
    }
  } guard{this, out, target, in_memory};

  TFileResult size = file->Size();
  if (!size.Ok()) return size;
  TProgressReporter sized(progress, step, static_cast<std::uint64_t>(size.Value));
  r = CopyPieces(file, out.File, compress, sized);
  if (!r.Ok()) return r;
  // Closing before marking complete means a late write error on close still removes the target,
  // and that error is returned.
  if (TFileResult closed = guard.Close(); !closed.Ok()) return closed;
  guard.Complete = true;
  // Finish runs only after success, so a failed copy never reports 100.
  sized.Finish();
  return TFileResult::Success();
}

TFileResult TFileList::CopyFrom(TAbstractFile* file, int handle, const std::string& source,
                                bool compress, const TProgressCallback& progress, int step) {
  {
    std::lock_guard guard(FLock);
    if (IndexOf(file) < 0 || file->FindHandle(handle) < 0) {
      return TFileResult::Failure(RIZODA_OSEBADF, EBADF);
    }
  }
  TOpenedFile in;
  TFileResult r = OpenFile(source, file->InMemory(), false, false, true, &in);
  if (!r.Ok()) return r;
  struct TSourceGuard {
    TFileList* List;
    TOpenedFile In;
    ~TSourceGuard() { List->CloseFile(In.File, In.Handle); }
  } guard{this, in};

  TFileResult size = in.File->Size();
  if (!size.Ok()) return size;
  TProgressReporter reporter(progress, step, static_cast<std::uint64_t>(size.Value));
  // Both modes write into `file` from offset 0 and return the byte count written.
  r = compress ? UnpackFrames(in.File, file, reporter) : CopyPieces(in.File, file, false, reporter);
  if (!r.Ok()) return r;
  // The old contents are overwritten from the start, so cutting at the written length drops
  // whatever lay beyond it: a 10000-byte file replaced from a 4000-byte source ends at 4000 bytes.
  if (TFileResult t = file->Truncate(static_cast<std::uint64_t>(r.Value)); !t.Ok()) return t;
  reporter.Finish();
  return TFileResult::Success();
}

}  // namespace rizoda
