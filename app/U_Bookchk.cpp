#include "app/U_Bookchk.h"

#include <QScreen>

#include "app/Fonts.h"
#include "app/QtText.h"

namespace kvlchk {

QPointer<TBookchk> Bookchk;

namespace {

constexpr int kWidth = 662;
constexpr int kHeight = 480;

}  // namespace

TBookchk::TBookchk(QWidget* owner) : QDialog(owner) {
  static const std::string kCaption = "Bookchk";
  setObjectName(QStringLiteral("Bookchk"));
  setWindowTitle(QStr(kCaption));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFont(DesignFont(TFontFace::MSPGothic, 15));
  resize(kWidth, kHeight);
}

int TBookchk::ShowModal() {
  return exec();
}

void TBookchk::Release() {
  deleteLater();
}

void TBookchk::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (QScreen* s = screen()) move(s->geometry().center() - rect().center());
}

}  // namespace kvlchk
