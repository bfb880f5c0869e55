// TBookchk: the barcode check form, shown modally from the main window's
// Execute button.
//
// For now the form is an empty window of the check form's caption ("Bookchk"),
// size (662 x 480, centred on the screen) and font; it closes with Escape or
// its close box. Owned by its Qt parent (the main window), or by the program
// entry for the one instance made at start-up. GUI thread only.
#pragma once

#include <QDialog>
#include <QPointer>

namespace kvlchk {

class TBookchk : public QDialog {
 public:
  explicit TBookchk(QWidget* owner = nullptr);

  // Shows the form modally (every other window of the program is disabled)
  // and returns when it closes.
  int ShowModal();
  // Destroys the form once the current event has been handled.
  void Release();

 protected:
  void showEvent(QShowEvent* event) override;
};

// The current check-form instance; null once it has been destroyed.
extern QPointer<TBookchk> Bookchk;

}  // namespace kvlchk
