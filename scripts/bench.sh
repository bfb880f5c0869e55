#!/usr/bin/env bash
# Builds the optimised benchmark configuration (no sanitizers) and runs the
# suite: every workload on the engine and on SQLite, side by side. Writes
# build/bench/results.csv, results.txt (the table and the machine) and
# results.png (the chart). Options go to the suite; scripts/bench.sh --help
# lists them (for instance --records=100000 for a shorter run).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
for a in "$@"; do
  if [[ "$a" == "--help" || "$a" == "-h" ]]; then
    echo "usage: scripts/bench.sh [SUITE OPTIONS]"
    echo "Builds build/bench and runs the benchmark suite; results in build/bench/."
    echo
    [[ -x "$top/build/bench/bench/kvl_bench_suite" ]] &&
      "$top/build/bench/bench/kvl_bench_suite" --help
    exit 0
  fi
done
"$top/scripts/setup-deps.sh" bench
cd "$top"
cmake --preset bench >/dev/null
cmake --build build/bench --target kvl_bench_suite -j"${KVL_BUILD_JOBS:-2}"
out="$top/build/bench"
rm -f "$out"/results.csv "$out"/results.txt "$out"/results.dat "$out"/results.png
status=0
"$out/bench/kvl_bench_suite" --out="$out" "$@" || status=$?
# The chart is drawn even when a workload failed (the suite then exits 1).
if [[ -s "$out/results.dat" ]]; then
  gnuplot -e "data='$out/results.dat'; out='$out/results.png'" "$top/bench/suite/chart.gp"
  echo "Results: $out/results.csv, $out/results.txt, $out/results.png"
fi
exit $status
