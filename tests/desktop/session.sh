#!/usr/bin/env bash
# The desktop host as a Wayland session starts it (XDG_SESSION_TYPE=wayland, WAYLAND_DISPLAY
# set), on an X server as XWayland would give it: the windows are X11 ones, the web processes are
# told so too, one log line at each start and one notice once per version. Then, without a
# compositor, the main window is drawn again where another window covered it.
# Usage: tests/desktop/session.sh <build-dir>   (exit 77: skipped, the tools or the build are missing)
set -uo pipefail

build=$(cd "${1:?usage: session.sh <build-dir>}" && pwd)

test_name="desktop session test"
source "$(cd "$(dirname "$0")" && pwd)/lib.sh"
need_tools Xvfb dbus-run-session openbox xdotool xterm import compare
[ -x "$build/ostrolune" ] || skip "ostrolune is not built"

on_own_session_bus OSTL_SESSION_SESSION "$0" "$@"

make_work_folder
start_xvfb 1600x1000x24
start_openbox_without_keys
export NO_AT_BRIDGE=1
use_own_home

log="$data/ostrolune.log"
notices() { grep -c "told the user what a Wayland session leaves out" "$log" 2>/dev/null; }
session_lines() { grep -c 'Wayland session: windows run through XWayland' "$log" 2>/dev/null; }
main_window() { xdotool search --onlyvisible --name '^Ostrolune$' 2>/dev/null | head -n1; }
main_shown() { [ -n "$(main_window)" ]; }
# A web process of the program was started with GDK_BACKEND=x11.
web_on_x11() {
  local p
  for p in $(pgrep -P "$1" 2>/dev/null); do
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx 'GDK_BACKEND=x11' && return 0
  done
  return 1
}
start_on_wayland() {
  env -u GDK_BACKEND XDG_SESSION_TYPE=wayland WAYLAND_DISPLAY=wayland-none "$build/ostrolune" >>"$work/app.log" 2>&1 &
  app=$!
  pids+=($app)
}

start_on_wayland
check "on a Wayland session the main window is an X11 one" within 600 main_shown
check "... the web processes are told to use X11 too" within 1800 web_on_x11 "$app"
lines_are() { [ "$(session_lines)" -eq "$1" ]; }
notices_are() { [ "$(notices)" -eq "$1" ]; }
check "... the session is logged" within 100 lines_are 1
check "... and the user told once" within 100 notices_are 1
check "... for this version" test -s "$data/wayland-notice.txt"
kill -TERM "$app"
wait "$app"

start_on_wayland
check "the next start logs the session again" within 600 lines_are 2
within 600 main_shown
check "... but tells the user nothing new" test "$(notices)" -eq 1

# ---- without a compositor: what another window covered is drawn again ----
wid=$(main_window)
eval "$(xdotool getwindowgeometry --shell "$wid" 2>/dev/null)"
mx=$X my=$Y mw=$WIDTH mh=$HEIGHT
# The page has painted (however long a loaded machine takes) and stays still (the same picture
# twice in a row), then is covered.
main_crop() { import -window root -crop "${mw}x${mh}+${mx}+${my}" +repage "$1" 2>/dev/null; }
main_still() { main_crop "$work/a.png" && main_crop "$work/b.png" && compare -metric AE "$work/a.png" "$work/b.png" null: >/dev/null 2>&1; }
check "the main page is drawn" within 1800 sidebar_drawn "$wid"
within 600 main_still
main_crop "$work/before-cover.png"
xterm -bg '#c03030' -geometry 60x20+$((mx + 40))+$((my + 40)) >/dev/null 2>&1 &
cover=$!
pids+=($cover)
covered() { main_crop "$work/covered.png" && [ "$(compare -metric AE -fuzz 5% "$work/before-cover.png" "$work/covered.png" null: 2>&1 | cut -d' ' -f1)" -gt 10000 ] 2>/dev/null; }
check "another window covers part of the main window" within 300 covered
kill "$cover"
wait "$cover" 2>/dev/null
redrawn() { main_crop "$work/after-cover.png" && [ "$(compare -metric AE -fuzz 5% "$work/before-cover.png" "$work/after-cover.png" null: 2>&1 | cut -d' ' -f1)" -lt 200 ] 2>/dev/null; }
check "once it is gone the main window is drawn again there" within 100 redrawn

end_checks "$app" "desktop session"
