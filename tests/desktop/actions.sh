#!/usr/bin/env bash
# The desktop verbs on a real desktop: starts Xvfb, a session bus, openbox and a PulseAudio server
# with a null sink, all of the test's own, then runs the ActionsOnTheDesktop cases of
# shortcuts_tests there: focus and win on xterm windows (checked with xdotool and xprop), vol
# against the null sink (checked with pactl), say written to a file.
# Usage: tests/desktop/actions.sh <build-dir>   (exit 77: skipped, the tools or the build are missing)
set -uo pipefail

build=$(cd "${1:?usage: actions.sh <build-dir>}" && pwd)

skip() { echo "actions test skipped: $*"; exit 77; }
for tool in Xvfb dbus-run-session openbox xdotool xprop xterm pulseaudio pactl; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -x "$build/shortcuts_tests" ] || skip "shortcuts_tests is not built"

if [ -z "${OSTL_ACTIONS_SESSION:-}" ]; then
  exec env OSTL_ACTIONS_SESSION=1 dbus-run-session -- "$0" "$@"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { cat "$work/xvfb.log"; skip "no X server could be started"; }
export DISPLAY=":$(head -n1 "$work/display")"

openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done

# A home and runtime folder of their own: the sound server's socket lives there.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse-native"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --system=false \
  -L "module-native-protocol-unix socket=$XDG_RUNTIME_DIR/pulse-native" \
  -L "module-null-sink sink_name=ostl_null" >"$work/pulse.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null 2>&1 || { cat "$work/pulse.log"; skip "no PulseAudio server could be started"; }
pactl set-default-sink ostl_null

if OSTL_ACTIONS_TESTS=1 "$build/shortcuts_tests" --gtest_filter='ActionsOnTheDesktop*' >"$work/gtest.log" 2>&1; then
  grep -E '^\[ +(OK|SKIPPED|PASSED) +\]' "$work/gtest.log"
  if grep -q '^\[  SKIPPED \]' "$work/gtest.log"; then echo "not ok - a case was skipped"; exit 1; fi
  echo "ok - actions on the desktop"
else
  cat "$work/gtest.log"
  echo "not ok - actions on the desktop"
  exit 1
fi
