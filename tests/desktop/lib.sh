# Shared by the desktop test scripts: sourced after `set -uo pipefail`, with `test_name` set.

skip() { echo "$test_name skipped: $*"; exit 77; }

# Skips unless every tool is on the PATH.
need_tools() {
  local tool
  for tool in "$@"; do command -v "$tool" >/dev/null || skip "$tool is not installed"; done
}

# Runs the calling script again on a session bus of its own (WebKitGTK needs one); returns only
# inside that session. $1 is the script's marker variable, the rest its arguments.
on_own_session_bus() {
  local marker=$1 script=$2
  shift 2
  if [ -z "${!marker:-}" ]; then
    exec env "$marker=1" dbus-run-session -- "$script" "$@"
  fi
}

# A work folder in `work`, and the processes in `pids`, both gone when the script ends.
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work" 2>/dev/null || true
}
make_work_folder() {
  work=$(mktemp -d)
  pids=()
  trap cleanup EXIT
}

# Xvfb on a free display number, told by the server once it listens; exports DISPLAY.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { cat "$work/xvfb.log"; skip "no X server could be started"; }
  export DISPLAY=":$(head -n1 "$work/display")"
}

# Openbox with the given options, once it manages the screen.
start_openbox() {
  openbox --sm-disable "$@" >"$work/openbox.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done
}
