# Sourced by the end-to-end tests: a scratch directory ($work, with the
# program's working directory $work/cwd), a virtual X server of its own with
# DISPLAY set, Qt on X11, and cleanup of the program ($app_pid), the server
# and the scratch directory on exit. Also `fail` (prints the logs in $work and
# exits 1) and `await` (polls a command until it prints something).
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
