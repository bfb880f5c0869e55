/*
 * Implements the form controls on Qt widgets. Captions arrive as CP932 and are converted with QStr
 * before Qt sees them, colours go into each widget's palette, and the panel paints its own bevel
 * and caption. Key input for an input box passes through HandleKeyDown first, so a form's
 * OnKeyDown handler can swallow a key before QLineEdit acts on it. An ASCII-only box skips
 * composition and folds committed full-width text with FoldFullWidthAscii before inserting it.
 */
#include "app/Controls.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <exception>

#include "app/Application.h"
#include "app/QtText.h"

namespace kvlchk {

TPanel::TPanel(QWidget* parent) : QWidget(parent) {
  // Without background filling, the Window colour set by SetColor would not be painted behind the
  // bevel and caption.
  setAutoFillBackground(true);
}

void TPanel::SetCaption(const std::string& cp932) {
  FCaption = QStr(cp932);
  // The caption is drawn only in paintEvent, so a new caption needs a repaint request to appear.
  update();
}

void TPanel::SetColor(const QColor& color) {
  QPalette pal = palette();
  pal.setColor(QPalette::Window, color);
  setPalette(pal);
}

void TPanel::SetFontColor(const QColor& color) {
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, color);
  setPalette(pal);
}

void TPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect r = rect();
  // Raised bevel: light on the top and left, shadow on the bottom and right.
  p.setPen(QColor(255, 255, 255));
  p.drawLine(r.topLeft(), r.topRight());
  p.drawLine(r.topLeft(), r.bottomLeft());
  p.setPen(QColor(160, 160, 160));
  p.drawLine(r.bottomLeft(), r.bottomRight());
  p.drawLine(r.topRight(), r.bottomRight());
  if (FCaption.isEmpty()) return;
  p.setFont(font());
  p.setPen(palette().color(QPalette::WindowText));
  // The text rectangle is inset by one pixel on each side so the caption never covers the bevel
  // lines.
  p.drawText(r.adjusted(1, 1, -1, -1), Qt::AlignCenter | Qt::TextSingleLine, FCaption);
}

TLabel::TLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setMargin(0);
  setIndent(0);
}

void TLabel::SetCaption(const std::string& cp932) {
  setText(QStr(cp932));
  if (AutoSize) AdjustBounds();
}

void TLabel::SetAlignment(Qt::Alignment alignment) {
  setAlignment(alignment | Qt::AlignTop);
}

void TLabel::SetFontColor(const QColor& color) {
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, color);
  setPalette(pal);
}

void TLabel::AdjustBounds() {
  const QFontMetrics fm(font());
  // An empty caption still keeps the height of one line.
  const int width = fm.horizontalAdvance(text().isEmpty() ? QStringLiteral(" ") : text());
  const int height = fm.height();
  int left = x();
  // A right-justified label keeps its right edge: at x 100 with width 50, a caption 30 pixels wide
  // gives left 120, so the right edge stays at 150.
  if (alignment() & Qt::AlignRight) left = x() + this->width() - width;
  setGeometry(left, y(), width, height);
}

TButton::TButton(QWidget* parent) : QPushButton(parent) {
  setAutoDefault(false);
  setDefault(false);
}

void TButton::SetCaption(const std::string& cp932) {
  setText(QStr(cp932));
}

void TButton::keyPressEvent(QKeyEvent* event) {
  // The keypad's Enter carries KeypadModifier, which the mask drops, so both Enter keys press the
  // button. Enter with Shift, Ctrl or Alt goes to QPushButton as usual.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    click();
    return;
  }
  QPushButton::keyPressEvent(event);
}

TEdit::TEdit(QWidget* parent) : QLineEdit(parent) {}

void TEdit::SetAsciiOnly(bool ascii_only) {
  FAsciiOnly = ascii_only;
  setAttribute(Qt::WA_InputMethodEnabled, !ascii_only);
  setInputMethodHints(ascii_only ? Qt::ImhLatinOnly | Qt::ImhPreferNumbers | Qt::ImhNoPredictiveText
                                 : Qt::ImhNone);
}

QVariant TEdit::inputMethodQuery(Qt::InputMethodQuery query) const {
  // The platform's input context asks this before it composes for a widget.
  if (FAsciiOnly && query == Qt::ImEnabled) return false;
  return QLineEdit::inputMethodQuery(query);
}

bool HandleKeyDown(const std::function<void(int& key, Qt::KeyboardModifiers)>& handler,
                   QKeyEvent* event) {
  // The handler works on a copy of the key; all that matters afterwards is whether it ends as 0.
  int key = event->key();
  try {
    handler(key, event->modifiers());
  } catch (...) {
    ShowException(std::current_exception());
    // A failed handler counts as having swallowed the key, so the box never acts on a key whose
    // handler broke off.
    key = 0;
  }
  if (key != 0) return false;
  event->accept();
  return true;
}

void TEdit::keyPressEvent(QKeyEvent* event) {
  if (OnKeyDown &&
      HandleKeyDown([&](int& key, Qt::KeyboardModifiers m) { OnKeyDown(*this, key, m); }, event))
    return;
  QLineEdit::keyPressEvent(event);
}

void TEdit::inputMethodEvent(QInputMethodEvent* event) {
  if (!FAsciiOnly) {
    QLineEdit::inputMethodEvent(event);
    return;
  }
  // No composition: only committed text counts, and only in its ASCII form.
  const QString committed = FoldFullWidthAscii(event->commitString());
  // Folding keeps the length, so an empty result means nothing was committed and the preedit is
  // simply dropped.
  if (!committed.isEmpty()) insert(committed);
  event->accept();
}

QString FoldFullWidthAscii(const QString& text) {
  QString folded = text;
  for (QChar& c : folded) {
    const char16_t u = c.unicode();
    if (u >= 0xFF01 && u <= 0xFF5E) {
      // The full-width block maps one to one onto ASCII 0x21 to 0x7E: '４' (U+FF14) becomes 0xFF14
      // - 0xFF01 + 0x21 = 0x34, the digit '4'.
      c = QChar(static_cast<char16_t>(u - 0xFF01 + 0x21));
    } else if (u == 0x3000) {
      c = QChar(u' ');
    }
  }
  return folded;
}

}  // namespace kvlchk
