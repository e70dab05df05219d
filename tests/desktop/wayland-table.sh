#!/usr/bin/env bash
# Measures, by hand, what the program does on a Wayland session: a headless weston with XWayland,
# the program started as a Wayland session starts it, then the wheel key and the clipboard
# watcher tried from an X11 program and from a Wayland one. Prints one line per case; not a test
# (a headless compositor has no keyboard of its own, so keys come through XTest into XWayland).
# Usage: tests/desktop/wayland-table.sh <build-dir>
set -uo pipefail

build=$(cd "${1:?usage: wayland-table.sh <build-dir>}" && pwd)
test_name="wayland table"
source "$(cd "$(dirname "$0")" && pwd)/lib.sh"
need_tools weston Xwayland wl-copy wl-paste xclip xdotool xterm dbus-run-session dbus-monitor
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

dbus-monitor --session "type='method_call',interface='org.freedesktop.Notifications',member='Notify'" \
  >"$work/notices.txt" 2>&1 &
pids+=($!)
"$build/ostrolune" >"$work/app.log" 2>&1 &
app=$!
pids+=($app)
started() { grep -q 'started' "$data/ostrolune.log" 2>/dev/null; }
within 600 started || skip "the program did not start"
row() { printf '| %-58s | %s |\n' "$1" "$2"; }
history_has() { grep -qF -- "$1" "$data/clipboard/history.json" 2>/dev/null; }
said() { grep -qF -- "$1" "$work/notices.txt" 2>/dev/null; }

row "program started, backend" "$(grep -q 'Wayland session' "$data/ostrolune.log" && echo 'X11 through XWayland, notice sent' || echo '?')"

# An X11 window in front (xterm through XWayland), then the wheel key.
xterm -geometry 40x10 >/dev/null 2>&1 &
pids+=($!)
x11_up() { xdotool search --class xterm >/dev/null 2>&1; }
within 100 x11_up
timeout 5 xdotool key alt+q
row "wheel key, an X11 window in front (XTest into XWayland)" \
  "$(within 50 said 'Select some files' && echo 'reaches the program' || echo 'not seen')"

# A copy made by an X11 program, and one made by a Wayland program.
printf 'copied in X11' | xclip -selection clipboard
row "clipboard watcher, a copy made by an X11 program" "$(within 50 history_has 'copied in X11' && echo seen || echo 'not seen')"
printf 'copied in Wayland' | timeout 5 wl-copy
row "clipboard watcher, a copy made by a Wayland program" "$(within 50 history_has 'copied in Wayland' && echo seen || echo 'not seen')"
# What a Wayland program reads after the program puts something on the clipboard (a gallery paste
# puts the item there first): the X11 owner's text as the compositor hands it over.
printf 'put by an X11 owner' | xclip -selection clipboard
pasted=$(timeout 5 wl-paste -n 2>/dev/null)
row "a Wayland program reads an X11 owner's clipboard" "$([ "$pasted" = 'put by an X11 owner' ] && echo yes || echo "no (${pasted:-nothing})")"

kill -TERM "$app"
wait "$app" 2>/dev/null
