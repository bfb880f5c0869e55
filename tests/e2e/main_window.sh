#!/usr/bin/env bash
# End-to-end test of the program's shell under a virtual X server: the main
# window appears with its title, size and banner; a screenshot goes to the
# build directory; Execute opens the check form, Escape closes it; Close ends
# the program normally. The program starts in a working directory of its own,
# with its temporary directory in the test's sandbox.
#
#   main_window.sh <kvlchk> <kvl_grab_window> <build-dir>
set -euo pipefail
kvlchk=$1
grab=$2
outdir=$3

source "$(dirname "$0")/xvfb_session.sh"

cd "$work/cwd"
"$kvlchk" >"$work/kvlchk.log" 2>&1 &
app_pid=$!

wid=$(await xdotool search --onlyvisible --name '^図書点検$' | head -n1) ||
  fail "no window titled 図書点検"
eval "$(xdotool getwindowgeometry --shell "$wid")"
[[ "$WIDTH" == 722 && "$HEIGHT" == 386 ]] || fail "main window is ${WIDTH}x${HEIGHT}, not 722x386"
[[ "$X" == $(((1280 - 722) / 2)) && "$Y" == $(((1024 - 386) / 2)) ]] ||
  fail "main window at $X,$Y is not centred"
[[ -d "$TMPDIR/\$\$/kvl" ]] || fail "private directory $TMPDIR/\$\$/kvl was not created"

# Navy banner at the left edge; yellow caption text on it; the white
# update-date text of the first activation at the top right (counted as
# pixels that are not navy there).
shot="$outdir/main_window.png"
check_banner() {
  local report
  report=$("$grab" "$wid" "$shot" 5,56 --count '#ffff00' 0,0,722,113 --count '#000080' 480,8,200,16) ||
    return 1
  echo "$report" >"$work/banner.log"
  [[ "$report" == *"5,56 #000080"* ]] || return 1
  local yellow navy
  yellow=$(sed -n 2p <<<"$report" | cut -d' ' -f2)
  navy=$(sed -n 3p <<<"$report" | cut -d' ' -f2)
  # 200 x 16 = 3200 pixels are all navy without the text.
  ((yellow > 1500 && navy < 3000)) || return 1
  echo "$report"
}
report=$(await check_banner) || fail "banner not drawn as expected (see $shot)"
echo "screenshot: $shot"
echo "$report"

# Execute opens the check form modally; Escape closes it.
xdotool mousemove --window "$wid" 128 184 click 1
bid=$(await xdotool search --onlyvisible --name '^Bookchk$' | head -n1) || fail "Execute opened no Bookchk"
eval "$(xdotool getwindowgeometry --shell "$bid")"
[[ "$WIDTH" == 662 && "$HEIGHT" == 480 ]] || fail "Bookchk is ${WIDTH}x${HEIGHT}, not 662x480"
"$grab" "$bid" "$outdir/bookchk_from_main.png" >/dev/null || fail "cannot grab Bookchk"
xdotool windowfocus --sync "$bid" key Escape
gone() { xdotool search --onlyvisible --name '^Bookchk$' >/dev/null 2>&1 || echo gone; }
await gone >/dev/null || fail "Escape did not close Bookchk"

# Close ends the program normally.
close_program
