/*
 * Implements the copy and loading progress windows. TProgressWindow is a parentless top-level
 * dialog that disables the grid's form while it lives and gives the form and the focus back in its
 * destructor. TLoadingProgress creates one such window on each Show and deletes it on Close. Step
 * and SetLabel only store values; Pump copies them into the widgets and processes events at most
 * once per interval.
 */
#include "app/LibXGridProgress.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

#include "app/Fonts.h"
#include "app/QtText.h"
#include "platform/cp932.h"

namespace kvlchk {
namespace {

// Messages are processed at most this often during a copy.
constexpr int kPumpIntervalMs = 10;

const std::string& Caption() {
  static const std::string kCaption = platform::Sjis("データ出力中");
  return kCaption;
}

const std::string& CancelCaption() {
  static const std::string kCancel = platform::Sjis("キャンセル");
  return kCancel;
}

}  // namespace

TProgressWindow::TProgressWindow(QWidget* form, std::function<void()> on_cancel)
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowStaysOnTopHint),
      FForm(form),
      FOnCancel(std::move(on_cancel)) {
  setObjectName(QStringLiteral("LibXGridProgress"));
  setWindowTitle(QStr(Caption()));
  setWindowModality(Qt::ApplicationModal);
  setFixedSize(200, 110);
  setFont(DesignFont(TFontFace::MSPGothic, 12));

  ProgressBar = new QProgressBar(this);
  ProgressBar->setGeometry(11, 10, 170, 16);
  ProgressBar->setTextVisible(false);
  ProgressBar->setRange(0, 100);
  ProgressBar->setValue(0);

  Label = new QLabel(this);
  Label->setGeometry(46, 30, 100, 15);
  Label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);

  if (FOnCancel) {
    CancelButton = new QPushButton(QStr(CancelCaption()), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setGeometry(46, 48, 100, 25);
    CancelButton->setAutoDefault(false);
    connect(CancelButton, &QPushButton::clicked, this, [this] { FOnCancel(); });
  }

  if (QScreen* s = QGuiApplication::primaryScreen()) {
    move(s->geometry().center() - rect().center());
  }
  // The focus widget is read before show(), so the destructor hands the focus back to the control
  // that had it, not to this window.
  FFocus = QApplication::focusWidget();
  show();
  if (FForm) FForm->setEnabled(false);
  FSincePump.start();
}

TProgressWindow::~TProgressWindow() {
  hide();
  if (FForm) {
    FForm->setEnabled(true);
    FForm->raise();
    FForm->activateWindow();
  }
  if (FFocus) FFocus->setFocus();
}

void TProgressWindow::SetRange(int maximum, int step) {
  // A negative maximum becomes 0, and Step then leaves the position at 0; with maximum 100 and
  // step 30 the positions run 30, 60, 90, 100.
  FMaximum = std::max(0, maximum);
  FStep = step;
  FPosition = 0;
  ProgressBar->setRange(0, FMaximum);
  ProgressBar->setValue(0);
}

void TProgressWindow::Step() {
  if (FMaximum > 0) FPosition = std::min(FPosition + FStep, FMaximum);
}

void TProgressWindow::SetLabel(const std::string& cp932) {
  FLabel = cp932;
}

void TProgressWindow::ShowState() {
  // Widgets are set only when the value or text differs, so repeated pumps with nothing new do not
  // touch them.
  if (FMaximum > 0 && ProgressBar->value() != FPosition) ProgressBar->setValue(FPosition);
  const QString label = QStr(FLabel);
  if (Label->text() != label) Label->setText(label);
}

void TProgressWindow::Pump(bool now) {
  // Without `now`, a call within 10 ms of the last pump returns at once; the timer restarts only
  // after events were processed.
  if (!now && FSincePump.elapsed() < kPumpIntervalMs) return;
  ShowState();
  QCoreApplication::processEvents();
  FSincePump.restart();
}

void TProgressWindow::closeEvent(QCloseEvent* event) {
  // The window goes when its work ends; a close request is a cancel.
  event->ignore();
  if (FOnCancel) FOnCancel();
}

TLoadingProgress::~TLoadingProgress() {
  Close();
}

void TLoadingProgress::Show(const std::string& label, int maximum, int step) {
  // Any earlier window is destroyed first, so at most one loading window exists and the form is
  // enabled before it is disabled again.
  Close();
  FWindow = new TProgressWindow(FForm, {});
  FWindow->SetRange(maximum, step);
  FWindow->SetLabel(label);
  FWindow->Pump(true);
}

void TLoadingProgress::Step() {
  if (FWindow == nullptr) return;
  FWindow->Step();
  FWindow->Pump(true);
}

void TLoadingProgress::Close() {
  delete FWindow;
  FWindow = nullptr;
}

}  // namespace kvlchk
