#!/usr/bin/env bash
# Builds the fuzzers (clang, preset "fuzz") and runs them over their corpus
# in tests/fuzz_corpus/<target>/.
#
#   scripts/fuzz.sh [--seconds N] [--no-build] [TARGET...]
#
# Every target runs for N seconds (default 600, the long run by hand); the
# test command runs each for a short time through ctest (tests/fuzz.cmake).
# New inputs go to a scratch corpus in build/fuzz/corpus/<target>/, never into
# the committed corpus; a crash, hang, leak or sanitizer report leaves its
# input in build/fuzz/artifacts/ and makes the script fail. The last line
# counts the targets that passed and failed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=600
build=1
targets=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
cd "$top"
if [[ $build -eq 1 ]]; then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz
fi
if [[ ${#targets[@]} -eq 0 ]]; then
  for src in fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

bin=build/fuzz/fuzz
passed=0
failed=0
for t in "${targets[@]}"; do
  if [[ ! -x "$bin/$t" ]]; then
    echo "fuzz.sh: $bin/$t is not built (cmake --build --preset fuzz)" >&2
    exit 77
  fi
  scratch=build/fuzz/corpus/$t
  artifacts=build/fuzz/artifacts/$t/
  mkdir -p "$scratch" "$artifacts"
  log=build/fuzz/$t.log
  status=0
  # -timeout: one input taking longer is a hang. Leaks are reported too.
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$bin/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts" \
      "$scratch" "tests/fuzz_corpus/$t" >"$log" 2>&1 || status=$?
  execs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log" | tail -1)
  execs=${execs:-0}
  if [[ $status -eq 0 ]]; then
    passed=$((passed + 1))
    echo "$t: $execs executions in ${seconds}s, no failure"
  else
    failed=$((failed + 1))
    echo "$t: FAILED after $execs executions (exit $status); input in $artifacts, log $log"
    grep -m 20 -E 'ERROR|SUMMARY|runtime error|Test unit written' "$log" || true
  fi
done
echo "fuzz: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
