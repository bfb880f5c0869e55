// The few standard controls the forms are declared with, on Qt widgets:
// a panel with a bevel and a centred caption, a label that sizes itself to its
// caption, a push button that is never a default button, and a single-line
// input box with a key handler.
//
// All geometry is in pixels at 96 dpi and set by the form (absolute layout).
// Captions are CP932. Widgets belong to their Qt parent. GUI thread only.
#pragma once

#include <QColor>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <string>

namespace kvlchk {

// A panel: filled with its colour, a one-pixel raised bevel, and its caption
// centred in the widget's font and foreground colour.
class TPanel : public QWidget {
 public:
  explicit TPanel(QWidget* parent);

  void SetCaption(const std::string& cp932);
  const QString& Caption() const { return FCaption; }
  void SetColor(const QColor& color);
  void SetFontColor(const QColor& color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString FCaption;
};

// A label. With AutoSize (the default) a new caption resizes it to the
// caption's extent; a right-justified label keeps its right edge, the others
// their left edge. A label is drawn over its parent's background.
class TLabel : public QLabel {
 public:
  explicit TLabel(QWidget* parent);

  void SetCaption(const std::string& cp932);
  void SetAlignment(Qt::Alignment alignment);
  void SetFontColor(const QColor& color);
  bool AutoSize = true;

 private:
  void AdjustBounds();
};

// A push button that is never the default button of its window, so that an
// Enter typed into an input box (a barcode scanner ends every scan with one)
// reaches the input box alone. Enter or Space while the button itself has
// the focus presses it, as on the platform the forms come from.
class TButton : public QPushButton {
 public:
  explicit TButton(QWidget* parent);

  void SetCaption(const std::string& cp932);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

// Runs a control's key handler as the forms' key events work: `handler` sees
// the key first and may set it to 0 to keep it from the control; an exception
// escaping it is shown in the error box and keeps the key too. True when the
// control must not see the key (the event is then accepted).
bool HandleKeyDown(const std::function<void(int& key, Qt::KeyboardModifiers)>& handler,
                   QKeyEvent* event);

// A single-line input box. OnKeyDown sees every key before the box does;
// setting `key` to 0 swallows it. An exception leaving the handler is shown
// in the application's error box and the key is swallowed.
//
// SetAsciiOnly turns the input method off for the box: no composition is
// shown or kept, and text an input method commits anyway reaches the box
// with its full-width ASCII forms folded to ASCII ("４１２" -> "412",
// the ideographic space -> " "). A barcode scanner types ASCII keys, and a
// Japanese input method left on would otherwise turn its digits into
// full-width characters.
class TEdit : public QLineEdit {
 public:
  explicit TEdit(QWidget* parent);

  std::function<void(TEdit& sender, int& key, Qt::KeyboardModifiers modifiers)> OnKeyDown;

  void SetAsciiOnly(bool ascii_only);
  bool AsciiOnly() const { return FAsciiOnly; }

  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;

 private:
  bool FAsciiOnly = false;
};

// `text` with the full-width forms of the ASCII characters (U+FF01 to U+FF5E)
// and the ideographic space (U+3000) replaced by their ASCII characters.
QString FoldFullWidthAscii(const QString& text);

}  // namespace kvlchk
