#!/usr/bin/env bash
# End-to-end: while another program holds the table and a post waits for
# its lock, the form says that it waits (the status line, in its notice
# colour, grabbed while waiting) and the scans typed meanwhile are kept;
# when the other program lets go, every scan is stored in order.
#
#   scan_lock_wait.sh <kvlchk> <rizoda> <kvl_grab_window> <kvl_hold_lock> <build-dir>
set -euo pipefail
source "$(dirname "$0")/xvfb_session.sh"
source "$(dirname "$0")/check_form_lib.sh"
check_form_arguments "$@"

start_form
scan 11111
await books_are "11111" >/dev/null || fail "the first scan did not reach ChkTBL: $(dump)"

hold_lock write
scan 22222
sleep 1
scan 33333
scan 44444
sleep 1
shot="$outdir/bookchk_waiting.png"
report=$("$grab" "$bid" "$shot" --count '#aa5500' 240,158,410,46) ||
  fail "cannot grab Bookchk while it waits (the window does not repaint?)"
notice=$(sed -n 1p <<<"$report" | cut -d' ' -f2)
((notice > 20)) || fail "the form does not say that it waits ($report, see $shot)"
[[ "$(books)" == "11111" ]] || fail "a record was stored through another program's lock: $(dump)"
release_lock
await books_are "11111 22222 33333 44444" >/dev/null ||
  fail "scans typed during the wait are missing or out of order: $(dump)"

finish
books
