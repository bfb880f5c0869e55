// The few standard controls the forms are declared with, on Qt widgets:
// a panel with a bevel and a centred caption, a label that sizes itself to its
// caption, and a push button that is never a default button.
//
// All geometry is in pixels at 96 dpi and set by the form (absolute layout).
// Captions are CP932. Widgets belong to their Qt parent. GUI thread only.
#pragma once

#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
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

}  // namespace kvlchk
