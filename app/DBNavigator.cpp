/*
 * Builds the navigator's ten tool buttons with drawn glyphs and hints, lays the visible ones out
 * across its width, and keeps their enabled states in step with the dataset. A private TLink
 * subscribes to the data source and forwards its activation, data, scroll and editing
 * notifications to ActiveChanged, DataChanged and EditingChanged. Those read Bof, Eof, CanModify
 * and the link's editing flag. A click runs BtnClick, which turns the button into the matching
 * dataset call. The button array, name and hint tables and the glyph switch are all indexed by the
 * TNavigateBtn value, so their order must follow the enum.
 */
#include "app/DBNavigator.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>
#include <QToolButton>

#include "app/Application.h"
#include "app/Dialogs.h"
#include "app/QtText.h"
#include "dataset/data_source.h"
#include "dataset/dataset.h"
#include "platform/cp932.h"

namespace kvlchk {
namespace {

using dataset::TDataSet;

constexpr int kGlyphSize = 16;
// Milliseconds before a held Prior or Next repeats, and between repeats.
constexpr int kRepeatDelay = 400;
constexpr int kRepeatInterval = 100;

// Object names in TNavigateBtn order, so each button can be found by name.
const char* const kObjectNames[kNavigateButtonCount] = {
    "First", "Prior", "Next", "Last", "Insert", "Delete", "Edit", "Post", "Cancel", "Refresh"};

const std::string& Hint(TNavigateBtn button) {
  // Built once on first use; CP932 strings in the same order as the enum, looked up by the
  // button's value.
  static const std::string kHints[kNavigateButtonCount] = {
      platform::Sjis("先頭レコード"),     platform::Sjis("前のレコード"),
      platform::Sjis("次のレコード"),     platform::Sjis("最終レコード"),
      platform::Sjis("レコードの挿入"),   platform::Sjis("レコードの削除"),
      platform::Sjis("レコードの編集"),   platform::Sjis("編集結果の保存"),
      platform::Sjis("編集のキャンセル"), platform::Sjis("データの更新")};
  return kHints[button];
}

// The button's picture, drawn in the text colour (Qt greys it when the
// button is off).
QIcon Glyph(TNavigateBtn button, const QColor& color) {
  QPixmap pixmap(kGlyphSize, kGlyphSize);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(color, 2));
  p.setBrush(color);
  // Left- and right-pointing triangles in the 16-pixel square; First and Last shift theirs by one
  // pixel to leave room for the bar at x 4 or x 12.
  const QPolygonF left({{11, 3}, {11, 13}, {5, 8}});
  const QPolygonF right({{5, 3}, {5, 13}, {11, 8}});
  switch (button) {
    case nbFirst:
      p.drawLine(QPointF(4, 3), QPointF(4, 13));
      p.drawPolygon(left.translated(1, 0));
      break;
    case nbPrior:
      p.drawPolygon(left);
      break;
    case nbNext:
      p.drawPolygon(right);
      break;
    case nbLast:
      p.drawPolygon(right.translated(-1, 0));
      p.drawLine(QPointF(12, 3), QPointF(12, 13));
      break;
    case nbInsert:
      p.drawLine(QPointF(8, 3), QPointF(8, 13));
      p.drawLine(QPointF(3, 8), QPointF(13, 8));
      break;
    case nbDelete:
      p.drawLine(QPointF(3, 8), QPointF(13, 8));
      break;
    case nbEdit:
      p.drawPolygon(QPolygonF({{3, 11}, {13, 11}, {8, 4}}));
      break;
    case nbPost:
      p.setBrush(Qt::NoBrush);
      p.drawPolyline(QPolygonF({{3, 8}, {7, 12}, {13, 4}}));
      break;
    case nbCancel:
      p.drawLine(QPointF(4, 4), QPointF(12, 12));
      p.drawLine(QPointF(12, 4), QPointF(4, 12));
      break;
    case nbRefresh: {
      p.setBrush(Qt::NoBrush);
      // Qt measures arc angles in sixteenths of a degree. The arc starts at 60 degrees and sweeps
      // 270, leaving a gap for the arrow head drawn next.
      p.drawArc(QRectF(3, 3, 10, 10), 60 * 16, 270 * 16);
      p.setBrush(color);
      p.drawPolygon(QPolygonF({{10, 1}, {13, 4}, {9, 6}}));
      break;
    }
  }
  return QIcon(pixmap);
}

}  // namespace

// The navigator's ear on the data source.
class TDBNavigator::TLink final : public dataset::TDataLink {
 public:
  explicit TLink(TDBNavigator& navigator) : FNavigator(navigator) {}

 protected:
  void ActiveChanged() override { FNavigator.ActiveChanged(); }
  void DataSetChanged() override { FNavigator.DataChanged(); }
  // The scroll distance is ignored: only the new position's Bof and Eof matter to the buttons.
  void DataSetScrolled(int) override { FNavigator.DataChanged(); }
  void EditingChanged() override { FNavigator.EditingChanged(); }

 private:
  TDBNavigator& FNavigator;
};

TDBNavigator::TDBNavigator(QWidget* parent)
    : QWidget(parent), FLink(std::make_unique<TLink>(*this)) {
  const QColor text = palette().color(QPalette::ButtonText);
  for (int i = 0; i < kNavigateButtonCount; ++i) {
    const auto kind = static_cast<TNavigateBtn>(i);
    auto* button = new QToolButton(this);
    button->setObjectName(QString::fromLatin1(kObjectNames[i]));
    button->setFocusPolicy(Qt::NoFocus);
    button->setIcon(Glyph(kind, text));
    button->setToolTip(QStr(Hint(kind)));
    if (kind == nbPrior || kind == nbNext) {
      button->setAutoRepeat(true);
      button->setAutoRepeatDelay(kRepeatDelay);
      button->setAutoRepeatInterval(kRepeatInterval);
    }
    // Catching inside the slot ends each click here, so a dataset error is shown and the next
    // click works normally.
    connect(button, &QToolButton::clicked, this, [this, kind] {
      try {
        BtnClick(kind);
      } catch (...) {
        ShowException(std::current_exception());
      }
    });
    FButtons[static_cast<std::size_t>(i)] = button;
    // Every button starts visible, but none is placed until the first resize or SetVisibleButtons
    // calls ArrangeButtons.
    FVisible.Include(kind);
  }
  // Sets the initial enabled states from the link, which has no data source yet.
  ActiveChanged();
}

TDBNavigator::~TDBNavigator() = default;

dataset::TDataSource* TDBNavigator::DataSource() const {
  return FLink->DataSource();
}

void TDBNavigator::SetDataSource(dataset::TDataSource* source) {
  FLink->SetDataSource(source);
  // Reassigning the source refreshes all button states at once rather than waiting for the next
  // notification.
  ActiveChanged();
}

void TDBNavigator::SetVisibleButtons(TNavButtonSet buttons) {
  FVisible = buttons;
  ArrangeButtons();
}

void TDBNavigator::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  ArrangeButtons();
}

// The visible buttons side by side over the whole height; the pixels that do
// not divide evenly go one each to the first buttons.
void TDBNavigator::ArrangeButtons() {
  int count = 0;
  for (int i = 0; i < kNavigateButtonCount; ++i)
    count += FVisible.Contains(static_cast<TNavigateBtn>(i)) ? 1 : 0;
  // Example: 253 pixels and ten visible buttons give base 25 and extra 3, so the first three
  // visible buttons are 26 wide and the rest 25, ending exactly at 253. With no visible button
  // both values stay 0, so there is no division by zero and the loop only hides buttons.
  const int base = count > 0 ? width() / count : 0;
  int extra = count > 0 ? width() % count : 0;
  int x = 0;
  for (int i = 0; i < kNavigateButtonCount; ++i) {
    QToolButton* button = FButtons[static_cast<std::size_t>(i)];
    if (!FVisible.Contains(static_cast<TNavigateBtn>(i))) {
      button->hide();
      continue;
    }
    // Post-decrement tests extra before it drops, so exactly the first `extra` visible buttons get
    // the spare pixel.
    const int w = base + (extra-- > 0 ? 1 : 0);
    button->setGeometry(x, 0, w, height());
    button->show();
    x += w;
  }
}

void TDBNavigator::Enable(TNavigateBtn button, bool enabled) {
  FButtons[static_cast<std::size_t>(button)]->setEnabled(enabled);
}

void TDBNavigator::ActiveChanged() {
  if (!FLink->Active()) {
    for (QToolButton* button : FButtons) button->setEnabled(false);
    return;
  }
  DataChanged();
  EditingChanged();
}

void TDBNavigator::DataChanged() {
  TDataSet* ds = FLink->DataSet();
  // While the link is inactive, ActiveChanged has already turned every button off, so there is
  // nothing to refresh.
  if (!FLink->Active() || ds == nullptr) return;
  const bool up = !ds->Bof();
  const bool down = !ds->Eof();
  Enable(nbFirst, up);
  Enable(nbPrior, up);
  Enable(nbNext, down);
  Enable(nbLast, down);
  // A dataset at both Bof and Eof is empty. Then First through Last are off, and Delete is off
  // too.
  Enable(nbDelete, ds->CanModify() && !(ds->Bof() && ds->Eof()));
}

void TDBNavigator::EditingChanged() {
  TDataSet* ds = FLink->DataSet();
  if (!FLink->Active() || ds == nullptr) return;
  const bool can_modify = ds->CanModify();
  const bool editing = FLink->Editing();
  Enable(nbInsert, can_modify);
  Enable(nbEdit, can_modify && !editing);
  Enable(nbPost, editing);
  Enable(nbCancel, editing);
  Enable(nbRefresh, !editing);
}

void TDBNavigator::BtnClick(TNavigateBtn button) {
  // An inactive link makes every button a no-op, even when BtnClick is called directly.
  TDataSet* ds = FLink->Active() ? FLink->DataSet() : nullptr;
  if (ds == nullptr) return;
  switch (button) {
    case nbFirst:
      ds->First();
      break;
    case nbPrior:
      ds->Prior();
      break;
    case nbNext:
      ds->Next();
      break;
    case nbLast:
      ds->Last();
      break;
    case nbInsert:
      ds->Insert();
      break;
    case nbDelete: {
      static const std::string kQuestion = platform::Sjis("レコードを削除してもよいですか？");
      // Short-circuit: with ConfirmDelete off, the record is deleted without asking. Otherwise
      // only OK deletes, and Cancel is the default, so an Enter from a scanner answers no.
      if (!ConfirmDelete || Dialogs().MessageDlg(kQuestion, TMsgDlgType::mtConfirmation,
                                                 {TMsgDlgBtn::mbOK, TMsgDlgBtn::mbCancel},
                                                 TMsgDlgBtn::mbCancel) == TModalResult::mrOk) {
        ds->Delete();
      }
      break;
    }
    case nbEdit:
      ds->Edit();
      break;
    case nbPost:
      ds->Post();
      break;
    case nbCancel:
      ds->Cancel();
      break;
    case nbRefresh:
      ds->Refresh();
      break;
  }
}

}  // namespace kvlchk
