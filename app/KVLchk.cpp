// kvlchk: the collection inventory program. Takes no arguments of its own
// (Qt's display options are accepted) and keeps no configuration.
//
// Start-up order matters: the main window records the current directory as
// the working directory before anything else can change it; the data module
// comes next (it makes the engine's private directory and holds session
// "BBB"), and only then the check form, whose tables name that session.
#include <QByteArray>
#include <cstdlib>
#include <exception>

#include "app/Application.h"
#include "app/Fonts.h"
#include "app/U_Bookchk.h"
#include "app/U_DM.h"
#include "app/U_Main5.h"
#include "platform/cp932.h"

int main(int argc, char** argv) {
  // The forms are laid out in pixels at 96 dpi and are not rescaled.
  if (qEnvironmentVariableIsEmpty("QT_ENABLE_HIGHDPI_SCALING")) {
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  }
  kvlchk::TApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("kvlchk"));
  kvlchk::SetApplicationTitle(platform::Sjis("図書登録"));
  kvlchk::InstallFontSubstitutions();
  try {
    kvlchk::TMain5 main5;
    kvlchk::TDM dm;
    kvlchk::TBookchk startup_form;
    kvlchk::Bookchk = &startup_form;
    main5.show();
    return app.exec();
  } catch (...) {
    kvlchk::ShowException(std::current_exception());
    return EXIT_FAILURE;
  }
}
