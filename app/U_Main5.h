// TMain5: the main window. A navy banner with the product name and edition,
// the Execute button that opens the barcode check form, the results button
// that opens the stocktake results (U_Result.h), the Close button that ends
// the program, and the version-up button.
//
// Creating the window records the current directory as WorkDir (U_DM.h). The
// first activation fixes the short date format, AppId and the update-date
// text; later activations change nothing:
//
//   created (FirstActivateMark = 10) --first activation--> active (-1)
//
// The window owns its controls and TLibMail. Closing it ends the program.
// GUI thread only.
#pragma once

#include <QWidget>
#include <cstdint>

#include "app/LibMail.h"
#include "app/VersionUp.h"

namespace kvlchk {

class TButton;
class TLabel;
class TPanel;

// 10 after the main window's creation, -1 once its first activation has run.
extern std::int32_t FirstActivateMark;

class TMain5 : public QWidget {
 public:
  // Builds the window and its controls, then runs FormCreate.
  explicit TMain5(QWidget* parent = nullptr);

  // Creation handler: WorkDir := the current directory; FirstActivateMark := 10.
  void FormCreate();
  // Activation handler; acts on the first activation only.
  void FormActivate();
  // Execute: shows a new check form modally and releases it afterwards.
  void Button2Click();
  // Results: shows the stocktake results window modally.
  void BtnResultClick();
  // Version-up: asks, downloads and starts the updater, and closes the window
  // once it runs; any failure shows one message and the program goes on.
  void BtnUPClick();

  // The version-up's server address and program directory (tests point them
  // elsewhere).
  TVersionUp& VersionUp() { return FVersionUp; }

  TPanel* Panel1 = nullptr;
  TLabel* L1 = nullptr;
  TLabel* L2 = nullptr;
  TLabel* L3 = nullptr;
  TLabel* Label1 = nullptr;
  TButton* Button2 = nullptr;
  TButton* BtnResult = nullptr;
  TButton* BitBtn1 = nullptr;
  TButton* BtnUP = nullptr;
  TLibMail LibMail1;

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void CreateControls();

  TVersionUp FVersionUp;
  bool FCentred = false;
};

}  // namespace kvlchk
