#!/usr/bin/env bash
# End-to-end: scans typed while an error box is shown are kept and stored,
# in order, once it is dismissed. Another program holds the lock of the
# record slot the next scan needs; the post fails after the record-lock
# retries and the error box comes up; the scanner types two more numbers
# into it. The other program lets go, Enter alone dismisses the box, and
# all three numbers are stored in the order they were scanned.
#
#   scan_error_box.sh <kvlchk> <rizoda> <kvl_grab_window> <kvl_hold_lock> <build-dir>
set -euo pipefail
source "$(dirname "$0")/xvfb_session.sh"
source "$(dirname "$0")/check_form_lib.sh"
check_form_arguments "$@"

start_with_two_scans

hold_lock record 3
scan 33333
eid=$(window_named 図書登録) || fail "the failed post showed no error box"
xdotool windowfocus --sync "$eid"
scan 44444
scan 55555
still_shown 図書登録 || fail "a scan closed the error box"
release_lock
[[ "$(books)" == "11111 22222" ]] || fail "unexpected records while the box is shown: $(dump)"
xdotool key Return
await gone 図書登録 >/dev/null || fail "Enter did not dismiss the error box"
await books_are "11111 22222 33333 44444 55555" >/dev/null ||
  fail "the scans typed into the error box are missing or out of order: $(dump)"

finish
books
