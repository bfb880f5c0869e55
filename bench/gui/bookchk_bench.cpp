// The check form over a check table of a million records, on Qt's offscreen
// platform: the form opening and showing its grid (activation opens the
// table and reads the book numbers once for the tally behind "already
// scanned"), the navigator's Last answering, a scan appearing in the grid, a
// scan of a number already in the table (the status line says how often it
// was scanned, from the tally, without asking the table), and
// the grid's CopyCsvFile beside the rizoda tool's CSV dump of the same table.
// Each time covers the work up to a finished repaint; building the table
// (once per process, in a temporary directory) and the data module does not
// count.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "app/Controls.h"
#include "app/DBNavigator.h"
#include "app/LibXGrid.h"
#include "app/U_Bookchk.h"
#include "app/U_DM.h"
#include "engine/components/rizoda_session.h"
#include "engine/components/rizoda_table.h"
#include "platform/cp932.h"
#include "tools/rizoda/rizoda_tool.h"

namespace {

using Clock = std::chrono::steady_clock;

void SetSeconds(benchmark::State& state, Clock::time_point start) {
  state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
}

// A directory holding ChkTBL with `records` records (SNo 1.., Book_ID
// 100000 + SNo), made once per size and removed at exit.
const std::string& CheckTableDir(int records) {
  static std::map<int, std::string> dirs;
  auto it = dirs.find(records);
  if (it != dirs.end()) return it->second;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("kvl_bookchk_bench_" + std::to_string(::getpid()) + "_" + std::to_string(records));
  std::filesystem::create_directories(dir);
  std::atexit([] {
    for (const auto& [n, d] : dirs) std::filesystem::remove_all(d);
  });
  rizoda::TRIZODASession session;
  session.SetSessionName("Build");
  rizoda::TRIZODATable t;
  t.SetSessionName("Build");
  t.SetDatabaseName(platform::Utf8ToCp932(dir.string()));
  t.SetTableName("ChkTBL");
  t.FieldDefs().Add("SNo", dataset::ftAutoInc, 0, false);
  t.FieldDefs().Add("Book_ID", dataset::ftInteger, 0, false);
  t.IndexDefs().Add("", "SNo", {dataset::ixPrimary});
  t.CreateTable();
  t.SetExclusive(true);
  t.Open();
  dataset::TField* book = t.FieldByName("Book_ID");
  for (int i = 1; i <= records; ++i) {
    t.Append();
    book->SetAsInteger(100000 + i);
    t.Post();
  }
  t.Close();
  return dirs[records] = dir.string();
}

// The program's state when Execute is pressed: the data module, WorkDir and
// the current directory on the table's directory.
struct TProgram {
  explicit TProgram(int records) : Dir(CheckTableDir(records)) {
    std::filesystem::current_path(Dir);
    kvlchk::WorkDir = platform::Utf8ToCp932(Dir);
    Dm = std::make_unique<kvlchk::TDM>();
  }
  ~TProgram() {
    Form.reset();
    Dm.reset();
  }
  // Shows a fresh form; its activation opens the table.
  void ShowForm() {
    Form = std::make_unique<kvlchk::TBookchk>();
    Form->show();
    Form->activateWindow();
    for (int i = 0; i < 100 && !Form->isActiveWindow(); ++i) QCoreApplication::processEvents();
    Form->repaint();
  }
  std::string Dir;
  std::unique_ptr<kvlchk::TDM> Dm;
  std::unique_ptr<kvlchk::TBookchk> Form;
};

// Sends a key to `widget` as the keyboard would.
void Key(QWidget* widget, int key, const QString& text = {}) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(widget, &release);
}

void BM_BookchkOpenAndShow(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  for (auto _ : state) {
    TProgram p(records);
    const auto start = Clock::now();
    p.ShowForm();
    SetSeconds(state, start);
    if (p.Form->LibXGrid1->model()->rowCount() != p.Form->Table1->RecordCount())
      state.SkipWithError("wrong rows");
  }
}
BENCHMARK(BM_BookchkOpenAndShow)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BookchkNavigatorLast(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  for (auto _ : state) {
    TProgram p(records);
    p.ShowForm();
    const auto start = Clock::now();
    p.Form->DBNavigator1->BtnClick(kvlchk::nbLast);
    p.Form->repaint();
    SetSeconds(state, start);
    if (p.Form->LibXGrid1->currentIndex().row() != p.Form->Table1->RecordCount() - 1)
      state.SkipWithError("not on the last row");
  }
}
BENCHMARK(BM_BookchkNavigatorLast)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);

// One scan typed into the box, Enter, and the grid repainted with the new
// row. The scans stay in the table (a million and a few).
void BM_BookchkScanVisible(benchmark::State& state) {
  TProgram p(static_cast<int>(state.range(0)));
  p.ShowForm();
  for (auto _ : state) {
    const int rows = p.Form->LibXGrid1->model()->rowCount();
    for (char c : std::string("412345678"))
      Key(p.Form->Edit1, Qt::Key_0 + (c - '0'), QString(QChar(c)));
    const auto start = Clock::now();
    Key(p.Form->Edit1, Qt::Key_Return, QStringLiteral("\r"));
    p.Form->repaint();
    SetSeconds(state, start);
    if (p.Form->LibXGrid1->model()->rowCount() != rows + 1) state.SkipWithError("scan not shown");
  }
}
BENCHMARK(BM_BookchkScanVisible)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);

// As BM_BookchkScanVisible, with a number the table holds already: the
// status line's "scanned before, n times" must cost nothing the table
// would notice.
void BM_BookchkScanRepeated(benchmark::State& state) {
  TProgram p(static_cast<int>(state.range(0)));
  p.ShowForm();
  const std::string number = std::to_string(100000 + 4242);
  int times = p.Form->Tally().Count(100000 + 4242);
  for (auto _ : state) {
    for (char c : number) Key(p.Form->Edit1, Qt::Key_0 + (c - '0'), QString(QChar(c)));
    const auto start = Clock::now();
    Key(p.Form->Edit1, Qt::Key_Return, QStringLiteral("\r"));
    p.Form->repaint();
    SetSeconds(state, start);
    if (p.Form->Tally().Count(100000 + 4242) != ++times) state.SkipWithError("not counted");
  }
}
BENCHMARK(BM_BookchkScanRepeated)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BookchkCopyCsvFile(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  TProgram p(records);
  p.ShowForm();
  const std::string csv = p.Dir + "/TMP$$$.CSV";
  p.Form->LibXGrid1->CsvPath = platform::Utf8ToCp932(csv);
  p.Form->LibXGrid1->ShowMessages = false;
  // The scans of another benchmark may have joined the table.
  const int rows = p.Form->Table1->RecordCount();
  for (auto _ : state) {
    const auto start = Clock::now();
    const int lines = p.Form->LibXGrid1->CopyCsvFile();
    SetSeconds(state, start);
    if (lines != rows + 1) state.SkipWithError("wrong line count");
  }
  std::filesystem::remove(csv);
  state.SetItemsProcessed(state.iterations() * records);
}
BENCHMARK(BM_BookchkCopyCsvFile)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);

// The yardstick of the copy: `rizoda dump --format csv` of the same table,
// in process, into a file.
void BM_RizodaDumpCsv(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  const std::string dir = CheckTableDir(records);
  const std::string out_file = dir + "/dump.csv";
  for (auto _ : state) {
    const auto start = Clock::now();
    std::ofstream out(out_file, std::ios::binary);
    std::ostringstream err;
    const int rc = rizoda::tool::RunRizoda({"dump", dir, "ChkTBL", "--format", "csv"}, out, err);
    out.close();
    SetSeconds(state, start);
    if (rc != 0) state.SkipWithError(err.str().c_str());
  }
  std::filesystem::remove(out_file);
  state.SetItemsProcessed(state.iterations() * records);
}
BENCHMARK(BM_RizodaDumpCsv)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
