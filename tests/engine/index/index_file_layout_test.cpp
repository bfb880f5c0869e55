/*
 * Checks that the descriptor view writes its fields at the expected byte offsets: a
 * length-prefixed name, little-endian two-byte key fields and a little-endian four-byte root page.
 */
#include "engine/index/index_file_layout.h"

#include <gtest/gtest.h>

#include <array>

namespace rizoda {
namespace {

TEST(IndexFileLayout, DescriptorViewWritesTheDocumentedOffsets) {
  std::array<std::uint8_t, kIndexDescSize> d{};
  TIndexDescView v(d.data());
  v.SetIndexName("Sys Deleted");
  v.SetKeySize(5);
  v.SetKeyField(1, 0x0203);
  v.SetRootPage(0x01020304);
  // The name is stored with its length first: 11 is the length of "Sys Deleted".
  EXPECT_EQ(d[0], 11);
  EXPECT_EQ(d[1], 'S');
  EXPECT_EQ(d[31], 5);
  EXPECT_EQ(d[56], 0x03);
  EXPECT_EQ(d[57], 0x02);
  EXPECT_EQ(d[86], 0x04);
  EXPECT_EQ(v.IndexName(), "Sys Deleted");
  EXPECT_EQ(kPageEntryBytes, 4083u);
}

}  // namespace
}  // namespace rizoda
