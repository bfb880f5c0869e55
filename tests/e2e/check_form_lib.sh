# Sourced by the end-to-end tests of the check form, after xvfb_session.sh:
# starts the program in $work/cwd and opens the check form ($wid the main
# window, $bid the form), types scans as a scanner does (into whatever has
# the keyboard), reads ChkTBL back with the rizoda tool, and holds ChkTBL's
# locks as another program would.
#
# Expects $kvlchk, $rizoda and $hold (kvl_hold_lock).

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

# Closes the form (Escape) and the program (its Close button); the program
# must end normally.
finish() {
  xdotool windowfocus --sync "$bid" key Escape
  await gone Bookchk >/dev/null || fail "Escape did not close Bookchk"
  xdotool mousemove --window "$wid" 580 184 click 1
  local i status=0
  for ((i = 0; i < 200; i++)); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$app_pid" 2>/dev/null && fail "Close did not end the program"
  wait "$app_pid" || status=$?
  app_pid=""
  ((status == 0)) || fail "kvlchk exited with status $status"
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
