// TBookchk: the barcode check form, where the inventory work happens. The
// user scans the barcode of each book; every accepted number becomes one
// record of the check table ChkTBL in WorkDir, shown at once in the grid.
// The form pages through the records, deletes one or all of them, copies
// the list into the spreadsheet or writes it to a CSV file.
//
// The check table (created here when it does not exist):
//   SNo      auto-increment  sequence number issued by the engine on post
//   Book_ID  32-bit integer  the scanned book registration number
//   one primary index with an empty name on SNo; no other, so a book number
//   may occur any number of times.
//
// Table1 (persistent field Book_ID, "図書登録番号") feeds the grid and the
// navigator through DataSource1; Table2 (no database name: the session's
// default directory, the current directory when session "BBB" started, which
// is WorkDir) serves the CSV export only. Both live in session "BBB" of the
// data module, which must exist before the form activates.
//
// Table1's life on the form:
//   closed --first activation: create when missing, open--> browse
//          (when that fails: a box names the working directory and why, the
//           status line keeps saying it, scans are kept, not stored)
//   browse --accepted scan: append, assign, post--> browse
//          (a failed post leaves the record pending in insert state and the
//           box keeps its text; the next scan, or Enter alone, posts it first)
//   browse --delete all, OK: close, empty, open--> browse
//   any    --form closes (asked first when a scan is pending or kept)--> closed
// Between scans nothing stays pending, so other programs see every scan at
// once.
//
// A scanner types into whatever has the keyboard. The form watches every key
// bound for itself or for a message box over it (TScanRouter): digits typed
// while the grid or a button has the focus go to Edit1 with their Enter;
// a scan typed into a message box, or while an engine call waits for a lock
// another program holds, is kept and stored in order once the box is gone or
// the call has returned. While the engine waits for a lock, the status line
// says so, the cursor is the wait cursor and the window repaints (the grid
// keeps its picture); clicks are dropped then. Scans kept after a failed
// store wait for the next Enter (a scan, or Enter alone), so that a table
// held for long does not trap the user in one error box after another.
//
// The status line under the input box shows the outcome of the last Enter
// (the number stored and whether it was scanned before, or the text dropped
// and why, in red), the records in ChkTBL, the scans waiting to be stored and
// the working directory (texts: ScanStatus.h).
//
// Handlers raise the engine's errors; when the user's action runs them the
// application's error box shows the message. The form owns its controls and
// its components. GUI thread only.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/Dialogs.h"
#include "app/ScanRouter.h"
#include "app/ScanStatus.h"
#include "dataset/component.h"

namespace dataset {
class TDataSource;
class TIntegerField;
}  // namespace dataset

namespace rizoda {
class TRIZODATable;
}

namespace kvlchk {

class TButton;
class TDBNavigator;
class TEdit;
class TLabel;
class TLibXGrid;
class TPanel;

class TBookchk : public QDialog {
 public:
  explicit TBookchk(QWidget* owner = nullptr);
  ~TBookchk() override;

  // Shows the form modally (every other window of the program is disabled)
  // and returns when it closes.
  int ShowModal();
  // Destroys the form once the current event has been handled.
  void Release();

  // ---- Event handlers (raise engine and dataset errors) --------------------
  // Binds Table1 to WorkDir, creates ChkTBL there when it does not exist,
  // opens Table1 and puts the focus in Edit1. Runs whenever the form becomes
  // the active window, except when it gets the activation back from one of
  // its own boxes (an error box over a failed activation would otherwise
  // bring the form back, fail again and never let the user go).
  void FormActivate();
  // Closes Table1.
  void FormClose();
  // Enter ends a scan: scans kept earlier are stored first; then 5 to 9
  // ASCII digits in the box are appended to Table1 as Book_ID and posted,
  // and the box is cleared. Enter on text that is not 5 to 9 digits stores
  // nothing, clears the box and beeps; Enter on an empty box posts a pending
  // record, or does nothing. When the post fails the box keeps its text
  // (selected, so that scanning the book again replaces it) and the record
  // stays pending; Enter on the same number then posts the pending record
  // instead of adding a second one. While the table is not open the scan is
  // kept (with a beep and the reason on the status line). Other keys are
  // the box's.
  void Edit1KeyDown(int& key);
  // Enter in the grid puts the focus back in Edit1.
  void LibXGrid1KeyDown(int& key);
  // Delete all: asks, and on OK closes Table1, empties ChkTBL (the next scan
  // gets SNo 1) and opens Table1 again. When emptying fails (another program
  // has the table open) Table1 is opened again over the records it kept
  // before the error is raised. The focus goes back to Edit1 in every case.
  void Button1Click();
  // Copies the grid into the spreadsheet.
  void Button2Click();
  // Asks for a file name and writes ChkTBL there through Table2.
  void Button3Click();

  // ---- Controls and components (owned by the form) --------------------------
  TPanel* Panel1 = nullptr;
  TDBNavigator* DBNavigator1 = nullptr;
  TButton* Button1 = nullptr;
  TButton* BitBtn1 = nullptr;
  TLibXGrid* LibXGrid1 = nullptr;
  TLabel* Label1 = nullptr;
  TEdit* Edit1 = nullptr;
  TButton* Button3 = nullptr;
  TLabel* Label2 = nullptr;
  TButton* Button2 = nullptr;
  rizoda::TRIZODATable* Table1 = nullptr;
  dataset::TIntegerField* Table1Book_ID = nullptr;
  dataset::TDataSource* DataSource1 = nullptr;
  rizoda::TRIZODATable* Table2 = nullptr;
  TFileDialog SaveDialog1;
  TFileDialog OpenDialog1;  // declared, never shown
  // The status line: outcome of the last Enter, records and kept scans,
  // working directory.
  TLabel* StatusLabel = nullptr;
  TLabel* CountLabel = nullptr;
  TLabel* WorkDirLabel = nullptr;

  // Scans kept for storing (typed into a box or during a wait), oldest first.
  const TScanRouter& Router() const { return FRouter; }
  // The tally of book numbers behind "already scanned".
  const TBookTally& Tally() const { return FTally; }
  // What the engine calls while it waits for a lock; public for tests.
  void LockWaitTick();

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void done(int result) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void CreateControls();
  void CreateComponents();
  class TOperation;
  friend class TOperation;

  void OpenTable();
  bool EnterScan(const std::string& typed, bool& taken);
  void StoreScan(const std::string& digits, bool& taken);
  void PostPending();
  void Stored(std::int32_t book);
  void StoreKeptScans();
  void ScheduleKeptScans();
  void FlushPartial();
  bool ConfirmCloseWithPending();
  void EndWait();
  void RecountBooks();
  void SyncTally();
  void ShowStatus(const TStatusText& status);
  void UpdateCounts();
  bool TargetOf(const QWidget* widget, TKeyTarget& target) const;
  bool IsOwnWindow(const QWidget* window) const;

  dataset::TComponent FComponents;  // owner of the tables, field and source
  bool FActivationFromOwnWindow = false;
  TScanRouter FRouter;
  TBookTally FTally;
  std::optional<std::int32_t> FDeleting;  // Book_ID of the record being deleted
  QString FPendingText;                   // Edit1's text of the scan whose post failed
  std::string FOpenFailure;               // why ChkTBL is not open (CP932), empty when it is
  int FBusy = 0;                          // depth of the form's own operations
  bool FKeptHeld = false;                 // kept scans wait for the next Enter (a store failed)
  bool FKeptScheduled = false;
  bool FInWaitTick = false;  // inside LockWaitTick's event processing
  bool FWaitShown = false;   // the waiting state is on screen
  QElapsedTimer FWaitClock;  // since the first lock wait of the operation
  qint64 FLastWaitPump = -1;
  bool FFilterInstalled = false;  // the key filter and the lock-wait hook, while shown
  std::function<void()> FPreviousLockWaitHook;
};

// The current check-form instance; null once it has been destroyed.
extern QPointer<TBookchk> Bookchk;

}  // namespace kvlchk
