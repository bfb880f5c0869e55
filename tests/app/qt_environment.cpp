// The application object for every test of this program: created once before
// the first test (on Qt's offscreen platform unless a platform was chosen)
// and destroyed after the last.
#include <gtest/gtest.h>

#include <QByteArray>

#include "app/Application.h"
#include "app/Fonts.h"
#include "platform/cp932.h"

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    static int argc = 1;
    static char arg0[] = "test_app";
    static char* argv[] = {arg0, nullptr};
    FApp = new kvlchk::TApplication(argc, argv);
    kvlchk::SetApplicationTitle(platform::Sjis("図書登録"));
    kvlchk::InstallFontSubstitutions();
  }
  void TearDown() override { delete FApp; }

 private:
  kvlchk::TApplication* FApp = nullptr;
};

[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
