// The data grid over a million records, on Qt's offscreen platform: opening
// the dataset and showing the grid (the visible rows painted), jumping to the
// last row (Ctrl+End in the grid, and the navigator's Last), and CopyCsvFile
// of every record with its progress window, and a change of the record
// count. The time of each run covers the
// work up to a finished repaint; building and destroying the widgets does not
// count.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "app/LibXGrid.h"
#include "bench/gui/positional_dataset.h"
#include "dataset/data_source.h"
#include "platform/cp932.h"

namespace {

using Clock = std::chrono::steady_clock;

// The check form's grid: one column, Book_ID, centred, 152 wide, 209 x 376.
struct TGridSetup {
  explicit TGridSetup(int records) : DataSet(records) {
    Source.SetDataSet(&DataSet);
    Grid.SetDataSource(&Source);
    kvlchk::TGridColumn column;
    column.FieldName = "Book_ID";
    column.Width = 152;
    column.Alignment = dataset::taCenter;
    Grid.SetColumns({column});
    Grid.resize(209, 376);
    Grid.ShowMessages = false;
  }
  void Show() {
    Grid.show();
    QCoreApplication::processEvents();
    Grid.repaint();
  }
  kvlbench::TPositionalDataSet DataSet;
  dataset::TDataSource Source;
  kvlchk::TLibXGrid Grid;
};

void SetSeconds(benchmark::State& state, Clock::time_point start) {
  state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
}

void BM_GridOpenAndShow(benchmark::State& state) {
  for (auto _ : state) {
    TGridSetup s(static_cast<int>(state.range(0)));
    const auto start = Clock::now();
    s.DataSet.Open();
    s.Show();
    SetSeconds(state, start);
    if (s.Grid.model()->rowCount() != state.range(0)) state.SkipWithError("wrong row count");
  }
}
BENCHMARK(BM_GridOpenAndShow)
    ->Arg(1000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_GridCtrlEndToLastRow(benchmark::State& state) {
  for (auto _ : state) {
    TGridSetup s(static_cast<int>(state.range(0)));
    s.DataSet.Open();
    s.Show();
    s.Grid.setFocus();
    const auto start = Clock::now();
    QKeyEvent key(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
    QApplication::sendEvent(&s.Grid, &key);
    s.Grid.repaint();
    SetSeconds(state, start);
    if (s.DataSet.RecNo() != state.range(0)) state.SkipWithError("not on the last record");
  }
}
BENCHMARK(BM_GridCtrlEndToLastRow)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GridFollowsDatasetLast(benchmark::State& state) {
  for (auto _ : state) {
    TGridSetup s(static_cast<int>(state.range(0)));
    s.DataSet.Open();
    s.Show();
    const auto start = Clock::now();
    s.DataSet.Last();
    s.Grid.repaint();
    SetSeconds(state, start);
    if (s.Grid.currentIndex().row() != state.range(0) - 1)
      state.SkipWithError("not on the last row");
  }
}
BENCHMARK(BM_GridFollowsDatasetLast)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);

// A change of the record count (a scan's new record) resets the model: the
// view drops and rebuilds its rows' geometry.
void BM_GridRowCountChange(benchmark::State& state) {
  TGridSetup s(static_cast<int>(state.range(0)));
  s.DataSet.Open();
  s.Show();
  for (auto _ : state) {
    s.DataSet.AddRecordAtEnd();
    const auto start = Clock::now();
    s.DataSet.Refresh();
    s.Grid.repaint();
    SetSeconds(state, start);
  }
  if (s.Grid.model()->rowCount() != state.range(0) + state.iterations()) {
    state.SkipWithError("wrong row count");
  }
}
BENCHMARK(BM_GridRowCountChange)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CopyCsvFile(benchmark::State& state) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / "kvl_grid_bench_TMP$$$.CSV";
  for (auto _ : state) {
    TGridSetup s(static_cast<int>(state.range(0)));
    s.Grid.CsvPath = platform::Utf8ToCp932(file.string());
    s.DataSet.Open();
    s.Show();
    const auto start = Clock::now();
    const int lines = s.Grid.CopyCsvFile();
    SetSeconds(state, start);
    if (lines != state.range(0) + 1) state.SkipWithError("wrong line count");
  }
  std::filesystem::remove(file);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CopyCsvFile)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
