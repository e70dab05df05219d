#!/usr/bin/env bash
# The desktop verbs on a real desktop: starts Xvfb, a session bus, openbox and a PulseAudio server
# with a null sink, all of the test's own, then runs the ActionsOnTheDesktop cases of
# shortcuts_tests there: focus and win on xterm windows (checked with xdotool and xprop), vol
# against the null sink (checked with pactl), say written to a file. Then the program itself runs
# a custom shortcut whose steps type a text into a text box, select it all and upper-case it.
# Usage: tests/desktop/actions.sh <build-dir>   (exit 77: skipped, the tools or the build are missing)
set -uo pipefail

build=$(cd "${1:?usage: actions.sh <build-dir>}" && pwd)

test_name="actions test"
source "$(cd "$(dirname "$0")" && pwd)/lib.sh"
need_tools Xvfb dbus-run-session openbox xdotool xprop xclip xterm zenity pulseaudio pactl
[ -x "$build/shortcuts_tests" ] && [ -x "$build/ostrolune" ] || skip "shortcuts_tests or ostrolune is not built"

on_own_session_bus OSTL_ACTIONS_SESSION "$0" "$@"

make_work_folder
start_xvfb 1280x800x24
start_openbox

# A home and runtime folder of their own: the sound server's socket lives there.
use_own_home
export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse-native"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --system=false \
  -L "module-native-protocol-unix socket=$XDG_RUNTIME_DIR/pulse-native" \
  -L "module-null-sink sink_name=ostl_null" >"$work/pulse.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null 2>&1 || { cat "$work/pulse.log"; skip "no PulseAudio server could be started"; }
pactl set-default-sink ostl_null

# Installed apps of the session's own: one for the editor's list, one that must outlive the program.
mkdir -p "$XDG_DATA_HOME/applications"
printf '[Desktop Entry]\nType=Application\nName=Ostl Test App\nExec=xterm -T "Ostl app window" -e sleep 600 %%U\n' \
  >"$XDG_DATA_HOME/applications/ostl-test-app.desktop"
printf '[Desktop Entry]\nType=Application\nName=Ostl Outliving\nExec=xterm -T "Ostl outliving" -e sleep 600\n' \
  >"$XDG_DATA_HOME/applications/ostl-outliving.desktop"

failed=0
if OSTL_ACTIONS_TESTS=1 "$build/shortcuts_tests" --gtest_filter='ActionsOnTheDesktop*' >"$work/gtest.log" 2>&1 &&
  ! grep -q '^\[  SKIPPED \]' "$work/gtest.log"; then
  grep -E '^\[ +(OK|PASSED) +\]' "$work/gtest.log"
  echo "ok - the desktop verbs"
else
  cat "$work/gtest.log"
  echo "not ok - the desktop verbs"
  failed=1
fi

# ---- a custom shortcut run by the program: type, select all, upper-case ----

cat >"$data/shortcuts.json" <<'JSON'
[
  {
    "id": "sc-upper",
    "keys": "alt+KeyJ",
    "kind": "type",
    "target": "hello world",
    "label": "Upper",
    "then": [
      {
        "kind": "do",
        "target": "press:ctrl+KeyA"
      },
      {
        "kind": "do",
        "target": "text:upper"
      },
      {
        "kind": "do",
        "target": "copy:all steps done"
      }
    ]
  },
  {
    "id": "sc-app",
    "keys": "alt+KeyY",
    "kind": "open",
    "target": "ostl-outliving.desktop",
    "label": "App"
  }
]
JSON
export NO_AT_BRIDGE=1
"$build/ostrolune" >"$work/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)
main_shown() { [ -n "$(xdotool search --onlyvisible --name '^Ostrolune$' 2>/dev/null)" ]; }
within 300 main_shown || { cat "$work/app.log"; echo "not ok - the program did not start"; exit 1; }

zenity --entry --title "Ostl entry" --text "Text" >"$work/entry.out" 2>"$work/zenity.log" &
pids+=($!)
entry() { xdotool search --onlyvisible --name '^Ostl entry$' 2>/dev/null | head -n1; }
entry_shown() { [ -n "$(entry)" ]; }
within 300 entry_shown || { cat "$work/zenity.log"; echo "not ok - no text box"; exit 1; }
entry_in_front() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$(entry)" ]; }
xdotool windowactivate "$(entry)" 2>/dev/null
within 50 entry_in_front || { echo "not ok - the text box did not come to the front"; exit 1; }

clipboard_is() { [ "$(xclip -o -selection clipboard 2>/dev/null)" = "$1" ]; }
# The last step copies a mark: then every key of the earlier steps has been pressed.
xdotool key alt+j
if within 300 clipboard_is "all steps done"; then
  xdotool key Return
  within 50 test -s "$work/entry.out"
fi
if [ "$(cat "$work/entry.out" 2>/dev/null)" = "HELLO WORLD" ]; then
  echo "ok - a shortcut typed, selected and upper-cased the text"
else
  echo "not ok - the text box holds '$(cat "$work/entry.out" 2>/dev/null)'; the clipboard '$(xclip -o -selection clipboard 2>/dev/null)'"
  tail -n 20 "$work/app.log"
  failed=1
fi

# ---- a program started by a shortcut outlives the program ----

outliving() { xdotool search --name '^Ostl outliving$' 2>/dev/null | head -n1; }
outliving_shown() { [ -n "$(outliving)" ]; }
xdotool key alt+y
if within 300 outliving_shown; then
  started=$(xdotool getwindowpid "$(outliving)" 2>/dev/null)
  kill -TERM "$app_pid"
  wait "$app_pid"
  # The X server may still be tidying up after Ostrolune's connection when the check starts.
  if [ -n "$started" ] && kill -0 "$started" 2>/dev/null && within 50 outliving_shown; then
    echo "ok - the program a shortcut started runs on after SIGTERM ended Ostrolune"
  else
    echo "not ok - the program a shortcut started ended with Ostrolune"
    failed=1
  fi
  [ -n "$started" ] && kill "$started" 2>/dev/null
else
  echo "not ok - the installed app's window did not appear"
  tail -n 20 "$work/app.log"
  failed=1
fi
exit $failed
