#!/usr/bin/env bash
# End-to-end: a scan typed while a destructive question is shown neither
# answers it nor is lost. The delete-all question and the navigator's delete
# question take a scan (digits and Enter) without closing; Enter alone gives
# the safe answer; the scan is stored after the question, and nothing is
# deleted.
#
#   delete_questions.sh <kvlchk> <rizoda> <kvl_grab_window> <kvl_hold_lock> <build-dir>
set -euo pipefail
source "$(dirname "$0")/xvfb_session.sh"
source "$(dirname "$0")/check_form_lib.sh"
check_form_arguments "$@"

start_with_two_scans

# 全削除: the question comes up and has the keyboard, as a window manager
# gives it; the scanner goes on typing into it.
xdotool mousemove --window "$bid" 317 32 click 1
qid=$(window_named 警告) || fail "全削除 asked nothing"
xdotool windowfocus --sync "$qid"
scan 33333
still_shown 警告 || fail "a scan answered the delete-all question: $(dump)"
[[ "$(books)" == "11111 22222" ]] || fail "the table changed under the question: $(dump)"
xdotool key Return  # Enter alone: いいえ
await gone 警告 >/dev/null || fail "Enter did not answer the question"
await books_are "11111 22222 33333" >/dev/null ||
  fail "the table was emptied, or the scan typed into the question is missing: $(dump)"

# The navigator's delete button, with the same scanner.
xdotool windowfocus --sync "$bid"
xdotool mousemove --window "$bid" 226 32 click 1
cid=$(window_named 確認) || fail "the navigator's delete asked nothing"
xdotool windowfocus --sync "$cid"
scan 44444
still_shown 確認 || fail "a scan answered the delete question: $(dump)"
xdotool key Return  # Enter alone: キャンセル
await gone 確認 >/dev/null || fail "Enter did not answer the delete question"
await books_are "11111 22222 33333 44444" >/dev/null ||
  fail "a record was deleted, or the scan typed into the question is missing: $(dump)"

finish
books
