#!/usr/bin/env bash
# Sets everything up, builds the test configuration (AddressSanitizer,
# UndefinedBehaviorSanitizer, warnings as errors) and the fuzzers (clang,
# libFuzzer), and runs the whole suite, a short run of each fuzzer included;
# then builds the Debian package (scripts/package.sh) and checks it. Fails
# when either fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup-deps.sh" test
cd "$top"
cmake --preset test >/dev/null
cmake --build --preset test
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
status=0
ctest --preset test "$@" || status=$?
"$top/scripts/package.sh"
bash "$top/tests/packaging/check_package.sh" "$top"/build/package/kvlchk_*.deb
exit "$status"
