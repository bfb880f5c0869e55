// `TWrittenImages`: the last few index page images this program wrote, byte
// for byte as they went to disk (scrambled when the table is encrypted).
//
// A shared table's commit saves the bytes each write replaces, so that a
// commit that fails half-way can be put back (write_journal.h). The pages a
// commit writes are mostly the ones the commit before wrote (the roots, the
// leaf keys are being added to), and their old bytes are the images written
// then: handed to the journal, they spare a read of every page before it is
// written.
//
// A page written again over only the bytes it changed has those bytes
// patched into its kept image (Patch), so the image still matches the file.
//
// An image is only as good as the file: the owner forgets an image whenever
// the page may have been written otherwise (a write that kept no image, a
// failed write) and forgets all of them whenever the file may have changed
// under it (another program's change found, the cached pages dropped, the
// file opened, emptied or closed).
//
// Owned by `TIndexFile`; holds at most kCapacity images (64 KiB). Not
// thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rizoda {

class TWrittenImages {
 public:
  static constexpr std::size_t kCapacity = 16;

  // The image last written to page `page_no`, or nullptr.
  const std::uint8_t* Find(std::int32_t page_no) const;
  // Keeps the 4096-byte image written to page `page_no`, in place of the
  // page's older image or else of the least recently written one.
  void Remember(std::int32_t page_no, const std::uint8_t* image);
  // Writes `count` bytes at `offset` into the kept image of page `page_no`
  // (a part of the page written again); false when no image is kept.
  bool Patch(std::int32_t page_no, std::size_t offset, const std::uint8_t* bytes,
             std::size_t count);
  // Forgets pages first .. first + count - 1.
  void Forget(std::int32_t first, std::size_t count);
  void Clear();
  std::size_t Count() const;

 private:
  std::vector<std::int32_t> FPageNos;   // 0: a free place
  std::vector<std::uint64_t> FWritten;  // when each place was written
  std::vector<std::uint8_t> FImages;    // kCapacity places of 4096 bytes
  std::uint64_t FClock = 0;
};

}  // namespace rizoda
