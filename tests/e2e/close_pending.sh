#!/usr/bin/env bash
# End-to-end: a record left pending by a failed post is not dropped when the
# form closes. Escape asks first; Enter alone stays; Alt+Y stores it and
# closes.
#
#   close_pending.sh <kvlchk> <rizoda> <kvl_grab_window> <kvl_hold_lock> <build-dir>
set -euo pipefail
source "$(dirname "$0")/xvfb_session.sh"
source "$(dirname "$0")/check_form_lib.sh"
check_form_arguments "$@"

start_with_two_scans

hold_lock record 3
scan 33333
eid=$(window_named 図書登録) || fail "the failed post showed no error box"
xdotool windowfocus --sync "$eid" key Return
await gone 図書登録 >/dev/null || fail "Enter did not dismiss the error box"
release_lock

xdotool windowfocus --sync "$bid" key Escape
qid=$(window_named 警告) || fail "closing with a pending record asked nothing"
xdotool windowfocus --sync "$qid" key Return  # the default: stay
await gone 警告 >/dev/null || fail "Enter did not answer the question"
xdotool search --onlyvisible --name '^Bookchk$' >/dev/null || fail "Enter alone closed the form"
xdotool windowfocus --sync "$bid" key Escape
qid=$(window_named 警告) || fail "the second Escape asked nothing"
xdotool windowfocus --sync "$qid" key alt+y  # store it, then close
await gone Bookchk >/dev/null || fail "はい did not close the form"
await books_are "11111 22222 33333" >/dev/null || fail "the pending record was lost: $(dump)"

close_program
books
