// TDBNavigator: the data navigator, a row of buttons bound to a data source
// that move through its dataset's records and edit them: First, Prior, Next,
// Last, Insert, Delete, Edit, Post, Cancel and Refresh, of which the visible
// ones share the navigator's width.
//
// Enabling follows the dataset, as on the classic navigator:
//   not active (closed, disabled source, no dataset)   every button off
//   First, Prior     on unless the dataset is at its beginning (Bof)
//   Next, Last       on unless the dataset is at its end (Eof)
//   Delete           on when the dataset can be modified and is not empty
//   Insert           on when the dataset can be modified
//   Edit             on when it can be modified and is not being edited
//   Post, Cancel     on while a record is being edited or inserted
//   Refresh          on while no record is being edited or inserted
// Delete asks "レコードを削除してもよいですか？" first (caption "確認", buttons
// "OK" and "キャンセル") unless ConfirmDelete is off, and deletes only on OK.
//
// The buttons never take the keyboard focus, so scanning into an input box
// goes on while the user pages with the mouse; Prior and Next repeat while
// held down. A dataset error raised by a button is shown in the application's
// error box. Owned by its Qt parent; refers to its data source without owning
// it. GUI thread only.
#pragma once

#include <QWidget>
#include <array>
#include <memory>

#include "dataset/db_types.h"

class QToolButton;

namespace dataset {
class TDataSet;
class TDataSource;
}  // namespace dataset

namespace kvlchk {

enum TNavigateBtn : unsigned char {
  nbFirst,
  nbPrior,
  nbNext,
  nbLast,
  nbInsert,
  nbDelete,
  nbEdit,
  nbPost,
  nbCancel,
  nbRefresh,
};
inline constexpr int kNavigateButtonCount = 10;
using TNavButtonSet = dataset::TSet<TNavigateBtn>;

class TDBNavigator : public QWidget {
 public:
  explicit TDBNavigator(QWidget* parent = nullptr);
  ~TDBNavigator() override;

  dataset::TDataSource* DataSource() const;
  void SetDataSource(dataset::TDataSource* source);

  // All ten buttons after construction.
  TNavButtonSet VisibleButtons() const { return FVisible; }
  void SetVisibleButtons(TNavButtonSet buttons);
  bool ConfirmDelete = true;

  QToolButton* Button(TNavigateBtn button) const {
    return FButtons[static_cast<std::size_t>(button)];
  }
  // Does what pressing `button` does (when it is enabled or not).
  // Raises the dataset's errors.
  void BtnClick(TNavigateBtn button);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  class TLink;
  friend class TLink;

  void ActiveChanged();
  void DataChanged();
  void EditingChanged();
  void ArrangeButtons();
  void Enable(TNavigateBtn button, bool enabled);

  std::unique_ptr<TLink> FLink;
  std::array<QToolButton*, kNavigateButtonCount> FButtons{};
  TNavButtonSet FVisible;
};

}  // namespace kvlchk
