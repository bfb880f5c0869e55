#!/usr/bin/env bash
# End-to-end test of the barcode check form under a virtual X server: the
# real program starts in a fresh working directory, Execute opens the check
# form, xdotool types barcodes into it key by key with Enter as a scanner
# does, and the records are read back with the rizoda tool. While the form is
# open and scanning, the tool (another program) dumps the table and inserts a
# record of its own; the form's next scan follows it. Then the form and the
# program close and the table holds every record.
#
#   check_form.sh <kvlchk> <rizoda> <kvl_grab_window> <build-dir>
set -euo pipefail
kvlchk=$1
rizoda=$2
grab=$3
outdir=$4

source "$(dirname "$0")/xvfb_session.sh"

# The table as CSV with LF line ends.
dump() { "$rizoda" dump "$work/cwd" ChkTBL --format csv | tr -d '\r'; }

# Waits until the dump shows `n` records.
records_are() {
  local want=$1 got
  got=$(dump 2>/dev/null | tail -n +2 | wc -l)
  [[ "$got" == "$want" ]] && echo yes
}

# Types one barcode into the focused input box, key by key, and Enter.
scan() {
  xdotool type --delay 20 "$1"
  xdotool key Return
}


cd "$work/cwd"
"$kvlchk" >"$work/kvlchk.log" 2>&1 &
app_pid=$!

wid=$(await xdotool search --onlyvisible --name '^図書点検$' | head -n1) ||
  fail "no window titled 図書点検"
[[ -e ChkTBL.DAT ]] && fail "ChkTBL exists before Execute"

# Execute opens the form, which creates ChkTBL in the working directory.
xdotool mousemove --window "$wid" 128 184 click 1
bid=$(await xdotool search --onlyvisible --name '^Bookchk$' | head -n1) || fail "Execute opened no Bookchk"
xdotool windowfocus --sync "$bid"
await bash -c '[[ -e ChkTBL.DAT && -e ChkTBL.IDX ]] && echo yes' >/dev/null ||
  fail "the form did not create ChkTBL"

scan "ISBN 4-1234-5678"
scan "00001"
scan "1234"  # a misread: refused
scan "123456"
await records_are 3 >/dev/null || fail "three scans did not reach ChkTBL: $(dump)"
"$grab" "$bid" "$outdir/bookchk.png" >/dev/null || fail "cannot grab Bookchk"

# Another program at the same time: it reads the table and adds a record.
"$rizoda" insert "$work/cwd" ChkTBL Book_ID=77777 >"$work/insert.log" 2>&1 ||
  fail "rizoda insert failed while the form was open"
scan "55555"
await records_are 5 >/dev/null || fail "the scan after the other program's insert is missing: $(dump)"

# The form closes (Escape), then the program (its Close button).
xdotool windowfocus --sync "$bid" key Escape
gone() { xdotool search --onlyvisible --name '^Bookchk$' >/dev/null 2>&1 || echo gone; }
await gone >/dev/null || fail "Escape did not close Bookchk"
close_program

expected='"SNo","Book_ID"
1,412345678
2,1
3,123456
4,77777
5,55555'
got=$(dump) || fail "rizoda dump failed after the program ended"
[[ "$got" == "$expected" ]] || fail "ChkTBL holds
$got
instead of
$expected"
echo "$got"
