#!/usr/bin/env bash
# End-to-end: a working directory the program may not write in. Activation
# shows a box naming the directory and why (in Japanese); the scans typed
# after it are kept, not stored and not answered with an English error; once
# the directory can be written, the next scan stores them all in order.
# Run as another user when the test runs as root (root writes anywhere).
#
#   workdir_unwritable.sh <kvlchk> <rizoda> <kvl_grab_window> <kvl_hold_lock> <build-dir>
set -euo pipefail
source "$(dirname "$0")/xvfb_session.sh"
source "$(dirname "$0")/check_form_lib.sh"
check_form_arguments "$@"

run_as=()
if (($(id -u) == 0)); then
  command -v setpriv >/dev/null || { echo "SKIP: setpriv missing"; exit 0; }
  run_as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  chmod 0777 "$TMPDIR"
  XDG_RUNTIME_DIR="$work/xdg-nobody"
  mkdir -m 0700 "$XDG_RUNTIME_DIR"
  chown 65534:65534 "$XDG_RUNTIME_DIR"
  chmod o+rx "$work"
fi
chmod 0555 "$work/cwd"

cd "$work/cwd"
"${run_as[@]}" "$kvlchk" >"$work/kvlchk.log" 2>&1 &
app_pid=$!
wid=$(window_named 図書点検) || fail "no window titled 図書点検"
xdotool mousemove --window "$wid" 128 184 click 1
eid=$(window_named 図書登録) || fail "activation in a read-only directory showed no error"
xdotool windowfocus --sync "$eid" key Return
await gone 図書登録 >/dev/null || fail "Enter did not dismiss the error box"
bid=$(window_named Bookchk) || fail "no Bookchk"

# The form gets the keyboard back. Without a window manager that is a new
# activation, which tries the table again and says so again (as it does
# whenever the user comes back to the form); the scanner then types into
# that box: the scans are kept, not lost.
xdotool windowfocus --sync "$bid"
if eid=$(window_named 図書登録); then
  xdotool windowfocus --sync "$eid"
  scan 11111
  scan 22222
  still_shown 図書登録 || fail "a scan closed the error box"
  xdotool key Return
  await gone 図書登録 >/dev/null || fail "Enter did not dismiss the error box"
else
  scan 11111
  scan 22222
fi
sleep 1
if box=$(xdotool search --onlyvisible --name '^図書登録$' 2>/dev/null | head -n1); then
  "$grab" "$box" "$outdir/unexpected_box.png" >/dev/null || true
  fail "a scan showed an error box (see $outdir/unexpected_box.png)"
fi
[[ -e ChkTBL.DAT ]] && fail "ChkTBL was created in a read-only directory"

# The directory can be written now: the next activation opens the table
# (no box), and the next scan stores the kept ones first.
chmod 0777 "$work/cwd"
xdotool windowfocus --sync "$bid"
await bash -c '[[ -e ChkTBL.DAT ]] && echo yes' >/dev/null || fail "the activation did not create ChkTBL"
sleep 0.5
xdotool search --onlyvisible --name '^図書登録$' >/dev/null 2>&1 && fail "an error box after the fix"
scan 33333
await books_are "11111 22222 33333" >/dev/null ||
  fail "the scans kept while the directory was read-only are missing: $(dump 2>&1)"
finish
books
