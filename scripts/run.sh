#!/usr/bin/env bash
# Sets everything up, builds the program and starts it in the current directory
# (the check table ChkTBL lives in the directory the program is started from).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup-deps.sh" run
cmake -S "$top" --preset release >/dev/null
cmake --build "$top/build/release" --target kvlchk
exec "$top/build/release/app/kvlchk" "$@"
