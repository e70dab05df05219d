# Shared by the desktop test scripts: sourced after `set -uo pipefail`, with `test_name` set.

# This folder: its helper scripts (xpixels.py) are found here.
desktop_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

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

# Writes to $1 a session bus configuration whose only services are those in the folder beside it
# ($1.services, empty unless a test puts some there): none of the machine's are started on it.
own_bus_config() {
  mkdir -p "$1.services"
  cat >"$1" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=${TMPDIR:-/tmp}</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$1.services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
}

# A work folder in `work`, and the processes in `pids`, both gone when the script ends (the folder
# stays with KEEP_WORK=1, to look at the logs of a failed run).
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  [ "${KEEP_WORK:-}" ] || rm -rf "$work" 2>/dev/null || true
}
make_work_folder() {
  work=$(mktemp -d)
  pids=()
  trap cleanup EXIT
}

# Xvfb on a free display number, told by the server once it listens; exports DISPLAY. Options
# for the server may follow the screen.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp "${@:2}" 3>"$work/display" 2>"$work/xvfb.log" &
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

# Openbox without key bindings: its own would take keys (alt+space among them) from the program.
start_openbox_without_keys() {
  printf '<?xml version="1.0"?>\n<openbox_config xmlns="http://openbox.org/3.4/rc"><keyboard/></openbox_config>\n' \
    >"$work/openbox.xml"
  start_openbox --config-file "$work/openbox.xml"
}

# A home of its own in the work folder: settings, logs and the single-instance socket stay there.
# `data` is the program's folder, with a welcomed user (the welcome tour would cover the pages).
use_own_home() {
  export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
  export XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/run"
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  data="$XDG_CONFIG_HOME/com.ostrolune.app"
  mkdir -p "$data" && printf 1 >"$data/welcomed.txt"
}

# ImageMagick's convert, by its versioned name where the plain one is a wrapper.
convert=convert
[ -x /usr/bin/convert-im6.q16 ] && convert=/usr/bin/convert-im6.q16

# Counted checks: `check <name> <command...>`; `passed` and `failed` are the counts.
passed=0
failed=0
# Starts the accessibility bus as a desktop session does; sets a11y_bus to yes when it answers.
# Without its launcher the highlight is told nothing. The launcher takes its socket's place from
# the bus's activation environment: without this session's runtime folder and display, every
# session on the machine would share one socket.
start_accessibility_bus() {
  a11y_bus=no
  if timeout 10 gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.UpdateActivationEnvironment \
    "{'XDG_RUNTIME_DIR': '$XDG_RUNTIME_DIR', 'DISPLAY': '$DISPLAY', 'HOME': '$HOME'}" >/dev/null 2>&1 &&
    timeout 10 gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
    --method org.a11y.Bus.GetAddress >/dev/null 2>&1; then
    a11y_bus=yes
  fi
}

# Pixels of the picture $1 within $3 percent of colour $2, in the rectangle $4 (WxH+X+Y) when given.
count_colour() {
  local crop=()
  [ -n "${4:-}" ] && crop=(-crop "$4" +repage)
  "$convert" "$1" "${crop[@]}" -fuzz "$3%" -fill '#000000' +opaque "$2" -fill '#ffffff' -opaque "$2" \
    -format '%[fx:round(mean*w*h)]' info:
}
# The main window $1 shows its sidebar: the mark in the accent green, the brand and tab texts in
# ink, on the light glass. The screenshot is left in $work/main.png.
sidebar_drawn() {
  import -window "$1" "$work/main.png" 2>/dev/null || return 1
  local region=200x700+20+20 green ink light
  green=$(count_colour "$work/main.png" '#2fcf7f' 10 "$region")
  ink=$(count_colour "$work/main.png" '#12181d' 25 "$region")
  light=$("$convert" "$work/main.png" -crop "$region" +repage -colorspace Gray -format '%[fx:mean>0.8]' info:)
  [ "${green:-0}" -gt 40 ] && [ "${ink:-0}" -gt 300 ] && [ "$light" = 1 ]
}

# A time budget of $1 ms on this machine: kept on an idle one, stretched by the load per core
# beyond one (many tests side by side share the cores).
budget_ms() { awk -v ms="$1" -v cores="$(nproc)" '{ f = $1 / cores; if (f < 1) f = 1; printf "%d\n", ms * f }' /proc/loadavg; }
ok() { echo "ok - $1"; passed=$((passed + 1)); }
not_ok() { echo "not ok - $1"; failed=$((failed + 1)); }
check() {
  local name=$1
  shift
  if "$@"; then ok "$name"; else not_ok "$name"; fi
}
# Runs "$@" until it succeeds, for at most $1 tenths of a second.
within() {
  local tenths=$1
  shift
  for _ in $(seq "$tenths"); do "$@" && return 0; sleep 0.1; done
  "$@"
}
# The same for at most $1 seconds, however long each try takes (a screenshot, a page's answer).
within_seconds() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}

# Ends the program $1 with SIGTERM as a check, shows its log's end when a check failed, prints
# the counts under the label $2 and fails the script when a check did.
end_checks() {
  kill -TERM "$1"
  wait "$1"
  check "SIGTERM ends the program with 0" test $? -eq 0
  [ "$failed" -eq 0 ] || sed 's/^/  log: /' "$data/ostrolune.log" 2>/dev/null | tail -n 20
  echo "$2: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
