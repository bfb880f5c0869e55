# Sourced by the end-to-end tests: a scratch directory ($work, with the
# program's working directory $work/cwd), a virtual X server of its own with
# DISPLAY set, Qt on X11, and cleanup of the program ($app_pid), the server
# and the scratch directory on exit. Also `fail` (prints the logs in $work and
# exits 1), `await` (polls a command until it prints something) and
# `close_program` (the main window's Close button must end the program
# normally).
work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null || true
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/*.log; do
    [[ -s "$log" ]] && { echo "--- $log" >&2; tail -n 40 "$log" >&2; }
  done
  exit 1
}

# Polls a command (up to 20 s) until it succeeds with output; prints it.
await() {
  local i
  for ((i = 0; i < 200; i++)); do
    if out=$("$@" 2>/dev/null) && [[ -n "$out" ]]; then
      printf '%s\n' "$out"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# Clicks Close on the main window ($wid) and waits up to 20 s for the program
# ($app_pid) to end; it must end by itself, with status 0.
close_program() {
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

# A display nobody uses: Xvfb picks it and reports the number on fd 4.
Xvfb -displayfd 4 -screen 0 1280x1024x24 -nolisten tcp 4>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
await cat "$work/display" >/dev/null || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"
export QT_QPA_PLATFORM=xcb
export TMPDIR="$work/tmp"
export XDG_RUNTIME_DIR="$work/xdg"
mkdir -p "$TMPDIR" "$work/cwd"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
