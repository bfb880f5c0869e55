#!/usr/bin/env bash
# Installs the Debian packages the project needs, and only those that are
# missing. Usage: scripts/setup-deps.sh [run|test|bench|package]
set -euo pipefail

profile=${1:-test}
build_pkgs=(g++ cmake ninja-build pkg-config qt6-base-dev qt6-qpa-plugins libicu-dev
            libcurl4-openssl-dev zlib1g-dev libxlsxwriter-dev
            fonts-ipafont-gothic fonts-ipafont-mincho)
test_pkgs=(libgtest-dev libgmock-dev libsqlite3-dev sqlite3 xvfb xauth xdotool python3
           clang libclang-rt-14-dev libbenchmark-dev)
bench_pkgs=(libbenchmark-dev libsqlite3-dev sqlite3 gnuplot-nox)
# Building the Debian package (dpkg-shlibdeps) and checking it.
package_pkgs=(dpkg-dev lintian desktop-file-utils appstream bash-completion man-db file)

case "$profile" in
  run)   wanted=("${build_pkgs[@]}") ;;
  test)  wanted=("${build_pkgs[@]}" "${test_pkgs[@]}" "${package_pkgs[@]}") ;;
  bench) wanted=("${build_pkgs[@]}" "${test_pkgs[@]}" "${bench_pkgs[@]}") ;;
  package) wanted=("${build_pkgs[@]}" "${package_pkgs[@]}") ;;
  *) echo "usage: $0 [run|test|bench|package]" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "Need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
