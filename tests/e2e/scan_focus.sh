#!/usr/bin/env bash
# End-to-end: a scan typed while the grid or a button has the keyboard is a
# scan: its digits reach the input box and are stored as if typed there, its
# Enter presses no button. Ends with a screenshot of the form with its status
# line (a number scanned again, then a misread) in the build directory.
#
#   scan_focus.sh <kvlchk> <rizoda> <kvl_grab_window> <kvl_hold_lock> <build-dir>
set -euo pipefail
source "$(dirname "$0")/xvfb_session.sh"
source "$(dirname "$0")/check_form_lib.sh"
check_form_arguments "$@"

start_with_two_scans

# A click in the grid (the user looks something up), then the next scan.
xdotool mousemove --window "$bid" 100 100 click 1
sleep 0.3
scan 33333
await books_are "11111 22222 33333" >/dev/null || fail "the scan typed into the grid is missing: $(dump)"

# Tab from the input box reaches CSV出力; the scanner types on.
xdotool mousemove --window "$bid" 380 140 click 1
xdotool key Tab
sleep 0.3
windows=$(xdotool search --onlyvisible --pid "$app_pid" | wc -l)
scan 44444
await books_are "11111 22222 33333 44444" >/dev/null ||
  fail "the scan typed onto the button is missing: $(dump)"
sleep 0.5
# CSV出力 pressed would have opened the save dialog.
(($(xdotool search --onlyvisible --pid "$app_pid" | wc -l) == windows)) ||
  fail "Enter after the digits pressed the button"

# The status line: a number scanned before, then a misread (red).
scan 11111
scan 1234
await books_are "11111 22222 33333 44444 11111" >/dev/null || fail "scans after the grid: $(dump)"
sleep 0.5
shot="$outdir/bookchk_status.png"
report=$("$grab" "$bid" "$shot" --count '#d20000' 240,158,410,46) || fail "cannot grab Bookchk"
red=$(sed -n 1p <<<"$report" | cut -d' ' -f2)
((red > 20)) || fail "the misread is not shown in red on the status line ($report, see $shot)"
echo "screenshot: $shot"

finish
books
