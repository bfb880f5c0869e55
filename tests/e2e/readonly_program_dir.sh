#!/usr/bin/env bash
# End-to-end: the program run from a read-only program directory, as an
# installed program is (a read-only bind mount in a mount namespace of this
# test's own: root writes through any mode bits). The spreadsheet copy
# ("エクセル") writes its CSV file to the user's cache directory and hands the
# workbook to the spreadsheet program (a stand-in on $PATH); the version-up
# ("バージョンアップ") downloads the updater from a local server into the
# user's data directory and starts it, and the program ends. Nothing is
# written beside the program. Exit 77 (skipped) where no mount namespace may
# be made.
#
#   readonly_program_dir.sh <kvlchk> <rizoda> <kvl_test_updater> <build-dir>
set -euo pipefail
if [[ -z ${KVL_E2E_OWN_MOUNTS:-} ]]; then
  unshare -m --propagation private true 2>/dev/null || { echo "SKIP: no mount namespace"; exit 77; }
  KVL_E2E_OWN_MOUNTS=1 exec unshare -m --propagation private bash "$0" "$@"
fi
kvlchk_built=$1
rizoda=$2
updater=$3
source "$(dirname "$0")/xvfb_session.sh"
source "$(dirname "$0")/check_form_lib.sh"

# The program in a directory of its own, mounted read-only.
prog=$work/prog
mkdir "$prog"
cp "$kvlchk_built" "$prog/kvlchk"
kvlchk=$prog/kvlchk
mount --bind "$prog" "$prog" && mount -o remount,bind,ro "$prog" ||
  { echo "SKIP: no read-only bind mount"; exit 77; }
touch "$prog/probe" 2>/dev/null && fail "the program directory is writable"

# The user's directories, not there yet.
export HOME=$work/home
unset XDG_DATA_HOME XDG_CACHE_HOME
mkdir "$HOME"

# The spreadsheet program: records the workbook it is given.
mkdir "$work/bin"
cat >"$work/bin/soffice" <<EOS
#!/bin/sh
printf '%s\n' "\$@" >"$work/soffice.args.tmp" && mv "$work/soffice.args.tmp" "$work/soffice.args"
EOS
chmod +x "$work/bin/soffice"
export PATH=$work/bin:$PATH

# The maker's server, on this machine.
mkdir -p "$work/www/kvl"
cp "$updater" "$work/www/kvl/dload.exe"
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work/www" >"$work/server.log" 2>&1 &
server_pid=$!
trap 'kill $server_pid 2>/dev/null || true; cleanup' EXIT
port=$(await sed -n 's/.* port \([0-9]\+\).*/\1/p' "$work/server.log") || fail "the test server did not start"
export KVLCHK_UPDATE_URL="http://127.0.0.1:$port/kvl/"
export KVL_UPDATER_LOG=$work/updater.out

# A scan and the spreadsheet copy.
start_form
scan 12345
await books_are 12345 >/dev/null || fail "the scan did not reach ChkTBL: $(dump)"
xdotool mousemove --window "$bid" 589 412 click 1
await cat "$work/soffice.args" >/dev/null || fail "the spreadsheet program was not started"
csv=$HOME/.cache/kvlchk/TMP\$\$\$.CSV
[[ -f $csv ]] || fail "no CSV file in the user's cache directory"
[[ $(iconv -f CP932 -t UTF-8 "$csv" | tr -d '\r') == $'"図書登録番号"\n"12345"' ]] ||
  fail "the CSV file holds: $(iconv -f CP932 -t UTF-8 "$csv")"
[[ $(head -n1 "$work/soffice.args") == *.xlsx ]] || fail "the spreadsheet program got: $(cat "$work/soffice.args")"
xdotool windowfocus --sync "$bid" key Escape
await gone Bookchk >/dev/null || fail "Escape did not close Bookchk"

# The version-up: the question, Yes, the download, the updater, the end.
xdotool mousemove --window "$wid" 580 258 click 1
qid=$(window_named 情報) || fail "the version-up asked nothing"
xdotool windowfocus --sync "$qid" key alt+y
await cat "$KVL_UPDATER_LOG" >/dev/null || fail "the updater did not run"
[[ $(cat "$KVL_UPDATER_LOG") == "[${KVLCHK_UPDATE_URL}KVLchk.exe]"$'\n[]' ]] ||
  fail "the updater got: $(cat "$KVL_UPDATER_LOG")"
cmp -s "$updater" "$HOME/.local/share/kvlchk/dload.exe" || fail "no updater in the user's data directory"
for ((i = 0; i < 200; i++)); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && fail "the program did not end for the updater"
status=0
wait "$app_pid" || status=$?
app_pid=""
((status == 0)) || fail "kvlchk exited with status $status"
[[ $(ls -A "$prog") == kvlchk ]] || fail "files beside the program: $(ls -A "$prog")"
umount "$prog"
echo "read-only program directory: spreadsheet copy and version-up passed"
