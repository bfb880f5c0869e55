// The progress windows of the data grid's copies: a small window of its own
// (200 x 110, centred on the screen, caption "データ出力中", always on top, no
// border icons) with a progress bar and a centred label; the copy's window adds
// a "キャンセル" button.
//
// While a window lives, the grid's form is disabled; destroying the window
// enables the form again, brings it to the front and gives the focus back to
// the control that had it. The window is modal over the whole application, so
// it takes input even while the form itself is shown modally.
//
// Pump() lets the user interface process its messages (repaint, the cancel
// button). A copy calls it for every record; it gives Qt the messages at most
// every few milliseconds, so a million records are not spent in the event
// loop and the window still answers at once. For the same reason Step and
// SetLabel only note the new position and text; the bar and the label take
// them when the window is about to be painted (in Pump), since a Qt progress
// bar measures and announces itself at every change of its value. Closing the copy window through
// the window manager counts as its cancel button; the loading window cannot
// be closed by the user.
//
// Owned by whoever creates it (a copy, for its duration). GUI thread only.
#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>

#include "app/LibXGridSheet.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace kvlchk {

class TProgressWindow : public QWidget {
 public:
  // `form`: the window to disable (may be null). `on_cancel`: what the
  // cancel button does; without it the window has no cancel button.
  TProgressWindow(QWidget* form, std::function<void()> on_cancel);
  ~TProgressWindow() override;

  // The bar runs from 0 to `maximum` (0: an indeterminate bar) by `step`.
  void SetRange(int maximum, int step);
  // Advances the bar by its step (never past the maximum).
  void Step();
  void SetLabel(const std::string& cp932);
  // The bar's position and the label's text as last set (shown at the next
  // Pump).
  int Position() const { return FPosition; }
  const std::string& LabelText() const { return FLabel; }
  // Processes pending messages when some time has passed since the last time
  // (always with `now`).
  void Pump(bool now = false);

  QProgressBar* ProgressBar = nullptr;
  QLabel* Label = nullptr;
  QPushButton* CancelButton = nullptr;  // null for the loading window

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QPointer<QWidget> FForm;
  QPointer<QWidget> FFocus;
  void ShowState();

  std::function<void()> FOnCancel;
  int FMaximum = 100;
  int FStep = 1;
  int FPosition = 0;
  std::string FLabel;
  QElapsedTimer FSincePump;
};

// The loading window of FormatSheet (no cancel button).
class TLoadingProgress final : public TSheetProgress {
 public:
  explicit TLoadingProgress(QWidget* form) : FForm(form) {}
  ~TLoadingProgress() override;
  void Show(const std::string& label, int maximum, int step) override;
  void Step() override;
  void Close() override;

 private:
  QPointer<QWidget> FForm;
  TProgressWindow* FWindow = nullptr;
};

}  // namespace kvlchk
