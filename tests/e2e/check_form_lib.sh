# Sourced by the end-to-end tests of the check form, after xvfb_session.sh:
# starts the program in $work/cwd and opens the check form ($wid the main
# window, $bid the form), types scans as a scanner does (into whatever has
# the keyboard), reads ChkTBL back with the rizoda tool, and holds ChkTBL's
# locks as another program would.
#
# A test calls check_form_arguments "$@" first.

# The arguments of every check form test, as $kvlchk, $rizoda, $grab, $hold
# (kvl_hold_lock) and $outdir:
#   <kvlchk> <rizoda> <kvl_grab_window> <kvl_hold_lock> <build-dir>
check_form_arguments() {
  kvlchk=$1
  rizoda=$2
  grab=$3
  hold=$4
  outdir=$5
}

# The table as CSV with LF line ends.
dump() { "$rizoda" dump "$work/cwd" ChkTBL --format csv | tr -d '\r'; }

# Book_ID of every record in SNo order, separated by blanks.
books() { dump 2>/dev/null | tail -n +2 | cut -d, -f2 | paste -sd' ' -; }

# Prints yes when the books are exactly "$1".
books_are() { [[ "$(books)" == "$1" ]] && echo yes; }

# Types one barcode key by key, and Enter, into the focused window.
scan() {
  xdotool type --delay 20 "$1"
  xdotool key Return
}

# The id of the visible window titled exactly $1 (waits for it).
window_named() { await xdotool search --onlyvisible --name "^$1\$" | head -n1; }

# Prints gone once no visible window is titled $1.
gone() { xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || echo gone; }

# Still shown after the keys typed into it have been handled?
still_shown() {
  sleep 1
  xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1
}

start_form() {
  cd "$work/cwd"
  "$kvlchk" >"$work/kvlchk.log" 2>&1 &
  app_pid=$!
  wid=$(window_named 図書点検) || fail "no window titled 図書点検"
  xdotool mousemove --window "$wid" 128 184 click 1
  bid=$(window_named Bookchk) || fail "Execute opened no Bookchk"
  xdotool windowfocus --sync "$bid"
  await bash -c '[[ -e ChkTBL.DAT ]] && echo yes' >/dev/null || fail "the form did not create ChkTBL"
}

# start_form, then two scans (11111, 22222) that must reach the table.
start_with_two_scans() {
  start_form
  scan 11111
  scan 22222
  await books_are "11111 22222" >/dev/null || fail "two scans did not reach ChkTBL: $(dump)"
}

# Closes the form (Escape) and the program (its Close button); the program
# must end normally.
finish() {
  xdotool windowfocus --sync "$bid" key Escape
  await gone Bookchk >/dev/null || fail "Escape did not close Bookchk"
  close_program
}

# Another program takes one of ChkTBL's locks ("write", or "record N") and
# holds it until release_lock.
hold_lock() {
  rm -f "$work/hold.in" "$work/hold.log"
  mkfifo "$work/hold.in"
  "$hold" "$work/cwd" ChkTBL "$@" <"$work/hold.in" >"$work/hold.log" 2>&1 &
  hold_pid=$!
  exec 7>"$work/hold.in"
  await grep locked "$work/hold.log" >/dev/null ||
    fail "the other program could not take the lock"
}
release_lock() {
  exec 7>&-
  wait "$hold_pid" || true
}
