/*
 * Checks that a message with a placeholder takes the argument, a message without one ignores it,
 * and fixed texts read exactly.
 */
#include "engine/components/component_messages.h"

#include <gtest/gtest.h>

namespace rizoda {
namespace {

TEST(ComponentMessages, AreFormattedWithTheirArgument) {
  EXPECT_EQ(FormatMessage(msg::kFieldReadOnly, "Book_ID"), "Field Book_ID cannot be modified.");
  EXPECT_EQ(FormatMessage(msg::kNoTableName, "x"), "Missing table name.");
  EXPECT_STREQ(msg::kTableHandleError, "Error creating table handle.");
  EXPECT_STREQ(msg::kAutoSessionExclusive,
               "The active auto-session can be the only active session.");
}

}  // namespace
}  // namespace rizoda
