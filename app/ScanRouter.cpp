#include "app/ScanRouter.h"

#include <Qt>

namespace kvlchk {
namespace {

bool IsDigit(const std::string& text) {
  return text.size() == 1 && text[0] >= '0' && text[0] <= '9';
}

// A visible ASCII character or a blank: what a scanner types besides Enter.
bool IsPrintable(const std::string& text) {
  return text.size() == 1 && text[0] >= 0x20 && text[0] < 0x7F;
}

}  // namespace

bool IsEnterKey(int key) {
  return key == Qt::Key_Return || key == Qt::Key_Enter;
}

TKeyRoute TScanRouter::Route(TKeyTarget target, const TKeyPress& key) {
  switch (target) {
    case TKeyTarget::kInputBox:
      return TKeyRoute::kPass;
    case TKeyTarget::kFormControl:
      // A blank alone presses a focused button, as the user may mean; inside
      // a scan the focus is already in the input box.
      if (key.Modified || !IsPrintable(key.Text) || key.Text == " ") return TKeyRoute::kPass;
      return TKeyRoute::kToInputBox;
    case TKeyTarget::kMessageBox:
      if (key.Modified) return TKeyRoute::kPass;
      return Keep(key, false);
    case TKeyTarget::kBusy:
      return Keep(key, true);
  }
  return TKeyRoute::kPass;
}

TKeyRoute TScanRouter::Keep(const TKeyPress& key, bool busy) {
  if (IsEnterKey(key.Key)) {
    if (FPartial.empty()) return busy ? TKeyRoute::kKept : TKeyRoute::kPass;
    FKept.push_back(std::move(FPartial));
    FPartial.clear();
    return TKeyRoute::kKept;
  }
  const bool begins = IsDigit(key.Text) || (busy && IsPrintable(key.Text) && key.Text != " ");
  if (!key.Modified && (begins || (!FPartial.empty() && IsPrintable(key.Text)))) {
    FPartial += key.Text;
    return TKeyRoute::kKept;
  }
  return busy ? TKeyRoute::kKept : TKeyRoute::kPass;
}

std::string TScanRouter::TakePartial() {
  std::string partial = std::move(FPartial);
  FPartial.clear();
  return partial;
}

void TScanRouter::Clear() {
  FKept.clear();
  FPartial.clear();
}

}  // namespace kvlchk
