#!/usr/bin/env bash
# Measures, by hand, what the program does on a Wayland session: a headless weston with XWayland,
# the program started as a Wayland session starts it, then the wheel key and the clipboard
# watcher tried from an X11 program and from a Wayland one. Prints one line per case; not a test
# (a headless compositor has no keyboard of its own, so keys come through XTest into XWayland).
# With "clipboard", prints instead the clipboard's table: each compositor nested (sway, KWin,
# mutter, weston) × watch, exclude, write, paste and paste stack, with the route taken and what
# was measured, from one run of clipboard-wayland.sh each (their logs in $TMPDIR/clipboard-<name>.log).
# Usage: tests/desktop/wayland-table.sh <build-dir> [clipboard]
set -uo pipefail

build=$(cd "${1:?usage: wayland-table.sh <build-dir> [clipboard]}" && pwd)
if [ "${2:-}" = clipboard ]; then
  here=$(cd "$(dirname "$0")" && pwd)
  echo "| compositor | watch | exclude | write | paste | paste stack |"
  echo "|---|---|---|---|---|---|"
  for kind in sway kwin mutter weston; do
    log="${TMPDIR:-/tmp}/clipboard-$kind.log"
    "$here/clipboard-wayland.sh" "$build" "$kind" >"$log" 2>&1
    rc=$?
    row=$(sed -n 's/^# row: //p' "$log" | tail -n1)
    if [ "$rc" -eq 77 ]; then echo "| $kind | $(grep -m1 "skipped:" "$log") | | | | |"
    elif [ -n "$row" ]; then echo "$row"
    else echo "| $kind | the run ended early (exit $rc): see $log | | | | |"; fi
  done
  exit 0
fi
test_name="wayland table"
source "$(cd "$(dirname "$0")" && pwd)/lib.sh"
need_tools weston Xwayland wl-copy wl-paste xclip xdotool xterm dbus-run-session
on_own_session_bus OSTL_WAYLAND_SESSION "$0" "$@"
make_work_folder
use_own_home
mkdir -p /tmp/.X11-unix 2>/dev/null

socket="wayland-ostl-$$"
weston --backend=headless-backend.so --shell=kiosk-shell.so --socket="$socket" --xwayland --idle-time=0 \
  >"$work/weston.log" 2>&1 &
pids+=($!)
listening() { grep -q 'xserver listening on display' "$work/weston.log" 2>/dev/null; }
within 100 listening || skip "weston did not start XWayland"
export DISPLAY=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$work/weston.log" | head -n1)
export WAYLAND_DISPLAY=$socket XDG_SESSION_TYPE=wayland

"$build/ostrolune" >"$work/app.log" 2>&1 &
app=$!
pids+=($app)
started() { grep -q 'started' "$data/ostrolune.log" 2>/dev/null; }
within 600 started || skip "the program did not start"
row() { printf '| %-58s | %s |\n' "$1" "$2"; }
history_has() { grep -qF -- "$1" "$data/clipboard/history.json" 2>/dev/null; }

row "program started, backend" "$(grep -q 'Wayland session' "$data/ostrolune.log" && echo 'X11 through XWayland, notice sent' || echo '?')"

# An X11 window in front (xterm through XWayland), then a global key (the gallery's: it shows a
# window, which the X server tells).
xterm -geometry 40x10 >/dev/null 2>&1 &
pids+=($!)
x11_up() { xdotool search --class xterm >/dev/null 2>&1; }
within 100 x11_up
gallery_shown() { xdotool search --onlyvisible --name '^Ostrolune gallery$' >/dev/null 2>&1; }
timeout 5 xdotool key alt+v
row "a global key, an X11 window in front (XTest into XWayland)" \
  "$(within 100 gallery_shown && echo 'reaches the program' || echo 'not seen')"
timeout 5 xdotool key Escape

# A copy made by a Wayland program first (weston 10 has been seen to fall over once an X11
# program owns the clipboard), then one made by an X11 program.
printf 'copied in Wayland' | timeout 5 wl-copy
row "clipboard watcher, a copy made by a Wayland program" "$(within 50 history_has 'copied in Wayland' && echo seen || echo 'not seen')"
printf 'copied in X11' | xclip -selection clipboard
row "clipboard watcher, a copy made by an X11 program" "$(within 50 history_has 'copied in X11' && echo seen || echo 'not seen')"
# What a Wayland program reads after an X11 owner (as the program is, when it pastes) put text
# on the clipboard.
pasted=$(timeout 5 wl-paste -n 2>/dev/null)
row "a Wayland program reads an X11 owner's clipboard" "$([ "$pasted" = 'copied in X11' ] && echo yes || echo "no (${pasted:-nothing})")"
pgrep -x weston >/dev/null || row "weston" "ended by itself during the run"

kill -TERM "$app"
wait "$app" 2>/dev/null
