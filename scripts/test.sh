#!/usr/bin/env bash
# Sets everything up, builds the test configuration (AddressSanitizer,
# UndefinedBehaviorSanitizer, warnings as errors) and the fuzzers (clang,
# libFuzzer), and runs the whole suite, a short run of each fuzzer included.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup-deps.sh" test
cd "$top"
cmake --preset test >/dev/null
cmake --build --preset test
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
ctest --preset test "$@"
