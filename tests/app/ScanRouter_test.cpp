// Where the keys of a scan go when the input box does not have them: a
// sequence of keys per case, each with its target, and the routes, kept
// scans and partial text that must come of it. No display needed.
#include "app/ScanRouter.h"

#include <gtest/gtest.h>

#include <Qt>
#include <string>
#include <vector>

namespace kvlchk {
namespace {

using R = TKeyRoute;
using T = TKeyTarget;

struct Typed {
  T target;
  std::string keys;  // characters; '\n' is Enter, '\x1b' Escape, '^' makes the next one Ctrl
};

// Presses the keys of `typed` in turn; returns the routes, one letter each:
// p pass, i to the input box, k kept.
std::string Press(TScanRouter& router, const std::vector<Typed>& typed) {
  std::string routes;
  for (const Typed& t : typed) {
    bool ctrl = false;
    for (char c : t.keys) {
      if (c == '^') {
        ctrl = true;
        continue;
      }
      TKeyPress key;
      if (c == '\n') {
        key.Key = Qt::Key_Return;
      } else if (c == '\x1b') {
        key.Key = Qt::Key_Escape;
      } else {
        key.Key = c >= 'a' && c <= 'z' ? Qt::Key_A + (c - 'a') : static_cast<int>(c);
        key.Text = std::string(1, c);
      }
      key.Modified = ctrl;
      ctrl = false;
      switch (router.Route(t.target, key)) {
        case R::kPass:
          routes += 'p';
          break;
        case R::kToInputBox:
          routes += 'i';
          break;
        case R::kKept:
          routes += 'k';
          break;
      }
    }
  }
  return routes;
}

TEST(ScanRouter, RoutesEveryKeyOfAScanByWhereItIsTyped) {
  struct Case {
    const char* name;
    std::vector<Typed> typed;
    std::string routes;
    std::vector<std::string> kept;
    std::string partial;
  };
  const Case cases[] = {
      {"the input box keeps its own keys", {{T::kInputBox, "12345\n"}}, "pppppp", {}, ""},
      // Digits in the grid or on a button go to the input box; the Enter
      // then comes from the input box (the focus moved with the first digit).
      {"grid digits go to the box",
       {{T::kFormControl, "41"}, {T::kInputBox, "234\n"}},
       "iipppp",
       {},
       ""},
      {"letters of a scan too", {{T::kFormControl, "ISBN-4"}}, "iiiiii", {}, ""},
      // With no scan begun, Enter and a blank are the control's own: Enter in
      // the grid returns to the box, a blank presses a focused button.
      {"a control's own Enter and blank", {{T::kFormControl, "\n \x1b"}}, "ppp", {}, ""},
      {"shortcuts stay the control's", {{T::kFormControl, "^c^1"}}, "pp", {}, ""},
      // A message box: a digit begins a scan; the rest of it and its Enter
      // are kept; the box never sees them.
      {"a scan in a box is kept whole", {{T::kMessageBox, "12345\n"}}, "kkkkkk", {"12345"}, ""},
      {"two scans in a box, in order",
       {{T::kMessageBox, "11111\n22222\n"}},
       "kkkkkkkkkkkk",
       {"11111", "22222"},
       ""},
      {"letters inside a scan join it", {{T::kMessageBox, "4-12 X\n"}}, "kkkkkkk", {"4-12 X"}, ""},
      // Enter alone, letters and a blank with no scan begun are the box's:
      // Enter gives its default (the safe answer), a letter may be its
      // mnemonic.
      {"the box's own keys", {{T::kMessageBox, "\nn y\x1b"}}, "ppppp", {}, ""},
      {"a scan without its Enter stays partial", {{T::kMessageBox, "4123"}}, "kkkk", {}, "4123"},
      {"Ctrl held is never a scan", {{T::kMessageBox, "^1"}}, "p", {}, ""},
      // Busy (inside an engine call that waits): nothing reaches a control.
      {"busy keeps scans and drops the rest",
       {{T::kBusy, "\n\x1b 55555\nab\n"}},
       "kkkkkkkkkkkk",
       {"55555", "ab"},
       ""},
      {"a scan begun in a box ends in the input box", {{T::kMessageBox, "123"}}, "kkk", {}, "123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScanRouter router;
    EXPECT_EQ(Press(router, c.typed), c.routes);
    EXPECT_EQ(std::vector<std::string>(router.KeptScans().begin(), router.KeptScans().end()),
              c.kept);
    EXPECT_EQ(router.Partial(), c.partial);
  }
}

TEST(ScanRouter, PartialTextIsTakenOnceAndClearForgetsAll) {
  TScanRouter router;
  Press(router, {{T::kMessageBox, "11111\n222"}});
  EXPECT_EQ(router.TakePartial(), "222");
  EXPECT_EQ(router.Partial(), "");
  EXPECT_EQ(router.TakePartial(), "");
  // The scan goes on in the box after the partial went back to it.
  EXPECT_EQ(Press(router, {{T::kMessageBox, "\n"}}), "p");
  ASSERT_EQ(router.KeptScans().size(), 1u);
  router.Clear();
  EXPECT_TRUE(router.KeptScans().empty());
}

TEST(ScanRouter, EnterKeysAreReturnAndTheKeypadsEnter) {
  EXPECT_TRUE(IsEnterKey(Qt::Key_Return));
  EXPECT_TRUE(IsEnterKey(Qt::Key_Enter));
  EXPECT_FALSE(IsEnterKey(Qt::Key_Space));
}

}  // namespace
}  // namespace kvlchk
