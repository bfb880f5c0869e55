#!/usr/bin/env bash
# Builds the Debian package of kvlchk, rizoda and kvlchk-reconcile from an
# optimised build (no sanitizers, no tests) into build/package/, and prints
# its path. Usage: scripts/package.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup-deps.sh" package
cd "$top"
cmake --preset package >/dev/null
cmake --build --preset package
rm -f build/package/kvlchk_*.deb
(cd build/package && cpack -G DEB >/dev/null)
deb=$(ls build/package/kvlchk_*.deb)
echo "$top/$deb"
