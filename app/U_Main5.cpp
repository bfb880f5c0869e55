/*
 * Builds the main window in code: a navy banner panel with four labels, and four buttons wired to
 * handlers. The constructor sizes the window, creates the controls and then runs FormCreate, which
 * records WorkDir and sets FirstActivateMark to 10. Each WindowActivate event calls FormActivate,
 * but only the call that finds the mark at 10 sets the short date format, AppId and the L3
 * caption, and it sets the mark to -1. Execute and Results open modal forms. Version-up asks
 * first, downloads under a wait cursor, and closes the window only once the updater has started.
 */
#include "app/U_Main5.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QStyle>
#include <memory>

#include "app/Controls.h"
#include "app/Dialogs.h"
#include "app/Fonts.h"
#include "app/QtText.h"
#include "app/U_Bookchk.h"
#include "app/U_DM.h"
#include "app/U_Result.h"
#include "dataset/format_settings.h"
#include "platform/cp932.h"
#include "platform/directories.h"

namespace kvlchk {

// Declared extern in the header, so it is visible outside this file. It holds one of the two
// values below.
std::int32_t FirstActivateMark = 0;

namespace {

constexpr int kWidth = 722;
constexpr int kHeight = 386;
constexpr int kBannerHeight = 113;
// FormCreate stores this value. FormActivate only acts while the mark still holds it.
constexpr std::int32_t kNotYetActivated = 10;
// Stored by the first FormActivate. Later activations return at once.
constexpr std::int32_t kActivated = -1;

const QColor kNavy(0, 0, 128);
const QColor kYellow(255, 255, 0);
const QColor kWhite(255, 255, 255);

// Captions are CP932 byte strings built by platform::Sjis. L2 and L3 start blank, and L3 is
// replaced with UpdateDate on the first activation.
struct TMain5Texts {
  std::string Caption = platform::Sjis("図書点検");
  std::string Banner = platform::Sjis("ミラノア図書蔵書点検");
  std::string L1 = platform::Sjis("　　　　　");  // five ideographic spaces
  std::string L2 = std::string(16, ' ');
  std::string L3 = std::string(10, ' ');
  std::string Edition = platform::Sjis("改訂6版");
  std::string Execute = platform::Sjis("実　　　行");
  std::string Close = platform::Sjis("閉じる(&C)");
  std::string VersionUp = platform::Sjis("バージョンアップ");
  std::string Result = platform::Sjis("点検結果");
  std::string UpdateDate = platform::Sjis("システム更新日2019/03/28");
  std::string AskVersionUp = platform::Sjis("バージョンアップを実行しますか。");
  std::string VersionUpFailed = platform::Sjis("バージョンアップが正常に出来ませんでした。");
  std::string AppId = "KVLchk";
};

// Built once, on the first call, as a function-local static. The constructor and the handlers
// share it.
const TMain5Texts& Texts() {
  static const TMain5Texts texts;
  return texts;
}

// The label is parented to parent, which owns and deletes it.
TLabel* MakeLabel(QWidget* parent, const char* name, QRect geometry, const QFont& font,
                  const QColor& color, const std::string& caption) {
  auto* label = new TLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setFont(font);
  label->SetFontColor(color);
  label->setGeometry(geometry);
  // The declared size is the caption's extent as laid out; keep it.
  label->AutoSize = false;
  label->SetCaption(caption);
  label->AutoSize = true;
  return label;
}

TButton* MakeButton(QWidget* parent, const char* name, QRect geometry, const std::string& caption) {
  auto* button = new TButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setGeometry(geometry);
  button->SetCaption(caption);
  return button;
}

// Shows the wait cursor while it lives.
class TWaitCursor {
 public:
  // Every setOverrideCursor is paired with a restore in the destructor. The cursor stack stays
  // balanced even if the guarded call throws.
  TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
};

}  // namespace

TMain5::TMain5(QWidget* parent) : QWidget(parent) {
  const TMain5Texts& t = Texts();
  setObjectName(QStringLiteral("Main5"));
  setWindowTitle(QStr(t.Caption));
  // System menu and close box only: no minimise or maximise box.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFont(DesignFont(TFontFace::MSPGothic, 12));
  // Resizing before CreateControls makes width() 722 when Panel1 takes its geometry.
  resize(kWidth, kHeight);
  CreateControls();
  FormCreate();
}

void TMain5::CreateControls() {
  const TMain5Texts& t = Texts();
  Panel1 = new TPanel(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setGeometry(0, 0, width(), kBannerHeight);
  Panel1->SetColor(kNavy);
  Panel1->SetFontColor(kYellow);
  Panel1->setFont(DesignFont(TFontFace::MSPMincho, 37, /*bold=*/true));
  Panel1->SetCaption(t.Banner);

  L1 = MakeLabel(Panel1, "L1", {72, 11, 70, 19}, DesignFont(TFontFace::MSPMincho, 19, true),
                 kYellow, t.L1);
  L2 = MakeLabel(Panel1, "L2", {32, 88, 144, 16}, DesignFont(TFontFace::MSGothic, 16, true), kWhite,
                 t.L2);
  L3 = MakeLabel(Panel1, "L3", {600, 8, 80, 16}, DesignFont(TFontFace::MSMincho, 16), kWhite, t.L3);
  // Right alignment keeps the end of the update-date text at x = 680, whatever its length.
  L3->SetAlignment(Qt::AlignRight);
  Label1 = MakeLabel(Panel1, "Label1", {528, 54, 67, 19}, DesignFont(TFontFace::MSPGothic, 19),
                     kWhite, t.Edition);

  Button2 = MakeButton(this, "Button2", {56, 152, 145, 65}, t.Execute);
  Button2->setFont(DesignFont(TFontFace::MSPGothic, 19));
  BitBtn1 = MakeButton(this, "BitBtn1", {512, 152, 137, 65}, t.Close);
  BitBtn1->setFont(DesignFont(TFontFace::MSPGothic, 19));
  BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
  BtnUP = MakeButton(this, "BtnUP", {512, 243, 137, 30}, t.VersionUp);
  BtnResult = MakeButton(this, "BtnResult", {56, 243, 145, 30}, t.Result);

  // Tab order is Execute, Results, Close, Version-up. Keyboard focus starts on Execute.
  setTabOrder(Button2, BtnResult);
  setTabOrder(BtnResult, BitBtn1);
  setTabOrder(BitBtn1, BtnUP);
  Button2->setFocus();

  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
  connect(BtnResult, &QPushButton::clicked, this, [this] { BtnResultClick(); });
  // Close only calls close(); the header states that closing this window ends the program.
  connect(BitBtn1, &QPushButton::clicked, this, [this] { close(); });
  connect(BtnUP, &QPushButton::clicked, this, [this] { BtnUPClick(); });
}

void TMain5::FormCreate() {
  WorkDir = platform::GetCurrentDir();
  FirstActivateMark = kNotYetActivated;
}

void TMain5::FormActivate() {
  // The mark is a single global. Any call to FormCreate sets it back to 10 and arms the
  // first-activation work again.
  if (FirstActivateMark != kNotYetActivated) return;
  FirstActivateMark = kActivated;
  // Changes the shared dataset format settings, not a copy, so later date formatting uses
  // year/month/day.
  dataset::FormatSettings().ShortDateFormat = "yyyy/mm/dd";
  AppId = Texts().AppId;
  L3->SetCaption(Texts().UpdateDate);
}

void TMain5::Button2Click() {
  // The form is released however ShowModal ends.
  std::unique_ptr<TBookchk, void (*)(TBookchk*)> form(new TBookchk(this),
                                                      [](TBookchk* f) { f->Release(); });
  // Bookchk points at the form while it is shown.
  Bookchk = form.get();
  form->ShowModal();
}

void TMain5::BtnResultClick() {
  // The results form lives on the stack and is destroyed when this handler returns.
  TResultForm form(this);
  form.ShowModal();
}

void TMain5::BtnUPClick() {
  const TMain5Texts& t = Texts();
  // Yes is the default button. Any answer other than Yes, including closing the dialog, returns
  // without downloading.
  if (Dialogs().MessageDlg(t.AskVersionUp, TMsgDlgType::mtInformation,
                           {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo},
                           TMsgDlgBtn::mbYes) != TModalResult::mrYes) {
    return;
  }
  // Declared outside the inner scope so the wait cursor is restored before any failure message
  // appears.
  TVersionUpResult result;
  {
    // The download blocks the window; the cursor says so.
    TWaitCursor wait;
    result = FVersionUp.DownloadAndStart();
  }
  // Every result other than kStarted is treated as failure.
  if (result != TVersionUpResult::kStarted) {
    Dialogs().ShowMessage(t.VersionUpFailed);
    return;
  }
  close();
}

bool TMain5::event(QEvent* event) {
  // The base class handles the event first, and FormActivate runs afterwards. The base class's
  // return value is passed on unchanged.
  const bool handled = QWidget::event(event);
  if (event->type() == QEvent::WindowActivate) FormActivate();
  return handled;
}

void TMain5::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Panel1 is null until CreateControls runs, and the constructor's resize comes before that.
  if (Panel1 != nullptr) Panel1->setGeometry(0, 0, width(), kBannerHeight);  // aligned to the top
}

void TMain5::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Centring happens on the first show only, so a later show keeps the window where the user moved
  // it. activateWindow runs on every show.
  if (!FCentred) {
    FCentred = true;
    if (QScreen* s = screen()) move(s->geometry().center() - rect().center());
  }
  activateWindow();
}

}  // namespace kvlchk
