#!/usr/bin/env bash
# Sets everything up, builds the test configuration (AddressSanitizer,
# UndefinedBehaviorSanitizer, warnings as errors) and runs the whole suite.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup-deps.sh" test
cd "$top"
cmake --preset test >/dev/null
cmake --build --preset test
ctest --preset test "$@"
