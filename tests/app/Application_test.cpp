/*
 * Tests how the application shows exceptions thrown from event handlers, and the title setter's
 * round trip. TThrowingObject runs a given function from its event handler so each case can throw
 * a different kind of value, and the fixture's scripted dialogs record what the error box was
 * asked to show.
 */
#include "app/Application.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <functional>
#include <stdexcept>

#include "base/database_error.h"
#include "platform/cp932.h"
#include "tests/app/fake_dialogs.h"

namespace kvlchk {
namespace {

// Throws from its event handler, as a form's handler may.
class TThrowingObject : public QObject {
 public:
  explicit TThrowingObject(std::function<void()> thrower) : FThrower(std::move(thrower)) {}
  bool event(QEvent*) override {
    // Throws before the return, so the handler never reports the event as handled.
    FThrower();
    return true;
  }

 private:
  std::function<void()> FThrower;
};

TEST(TApplication, AnExceptionFromAnEventHandlerIsShownInTheErrorBox) {
  struct Case {
    std::function<void()> thrower;
    std::string shown;
  };
  const std::string engine_text = platform::Sjis("RIZODA Engine Error # 10241 ロック");
  const Case cases[] = {
      {[&] { throw dataset::EDatabaseError(engine_text); }, engine_text},
      {[] { throw std::runtime_error("plain failure"); }, "plain failure"},
      {[] { throw 42; }, "Unknown exception"},
  };
  for (const Case& c : cases) {
    // A fresh fixture per case keeps Shown empty at the start of each case.
    kvltest::TDialogsFixture fixture;
    TThrowingObject target(c.thrower);
    QEvent event(QEvent::User);
    EXPECT_FALSE(QCoreApplication::sendEvent(&target, &event));
    ASSERT_EQ(fixture.Dialogs.Shown.size(), 1u);
    EXPECT_EQ(fixture.Dialogs.Shown[0].call, "ShowException");
    EXPECT_EQ(fixture.Dialogs.Shown[0].msg, c.shown);
  }
}

TEST(TApplication, TitleIsKeptForPlainMessageBoxes) {
  const std::string before = ApplicationTitle();
  SetApplicationTitle(platform::Sjis("図書登録"));
  EXPECT_EQ(ApplicationTitle(), platform::Sjis("図書登録"));
  // Restores the previous title so other tests see it unchanged.
  SetApplicationTitle(before);
}

}  // namespace
}  // namespace kvlchk
