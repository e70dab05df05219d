#!/usr/bin/env bash
# The file search on a real X server: the search key opens the search window, typing a few
# letters shows the file that holds them, Enter opens it through the opener (a stand-in
# xdg-open first on the program's PATH records what it was given), and Shift+Enter has the file
# manager on the session bus (a stand-in that records its calls) show it selected.
# Usage: tests/desktop/search.sh <build-dir>   (exit 77: skipped, the tools or the build are missing)
# OSTL_SCREENS=<dir> also writes the screenshot there as search.png.
set -uo pipefail

build=$(cd "${1:?usage: search.sh <build-dir>}" && pwd)

test_name="search desktop test"
source "$(cd "$(dirname "$0")" && pwd)/lib.sh"
need_tools Xvfb dbus-run-session openbox xdotool xprop import
[ -x "$build/ostrolune" ] || skip "ostrolune is not built"
[ -x "$build/file_manager_service" ] || skip "file_manager_service is not built"

on_own_session_bus OSTL_DESKTOP_SESSION "$0" "$@"

make_work_folder
start_xvfb 1600x1000x24

# Openbox's own bindings hold alt+space (its window menu), the search key: a configuration
# without key bindings leaves it to the program.
start_openbox_without_keys
export NO_AT_BRIDGE=1

use_own_home

# The files the search is to find: one whose name holds the typed letters, others that don't.
wanted="$HOME/Documents/Quarterly zebra report.txt"
mkdir -p "$HOME/Documents" "$HOME/Pictures"
printf 'x' >"$wanted"
printf 'x' >"$HOME/Documents/budget.txt"
printf 'x' >"$HOME/Pictures/beach.jpg"

# The opener's program: records its argument instead of opening anything.
mkdir -p "$work/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >>"%s"\n' "$work/opened" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"


search_window() { xdotool search --onlyvisible --name '^Ostrolune search$' 2>/dev/null | head -n1; }
search_shown() { [ -n "$(search_window)" ]; }
started() { grep -q 'started' "$data/ostrolune.log" 2>/dev/null; }
opened_wanted() { [ -f "$work/opened" ] && grep -qxF "$wanted" "$work/opened"; }

shot() { import -window "$1" "$work/search.png" 2>/dev/null; }
# Text files' tiles, in their teal.
teal() { count_colour "$work/search.png" '#22b3c4' 10; }
# The page has answered its first query: with nothing typed it lists the newest files, two of
# them text files.
page_ready() {
  shot "$1" || return 1
  before=$(teal)
  [ "${before:-0}" -gt 1500 ]
}
# The typed letters found the one file: its name marked in the search's yellow, and the other
# text file gone from the list.
hit_marked() {
  shot "$1" || return 1
  local yellow now
  yellow=$(count_colour "$work/search.png" '#ffe076' 12)
  now=$(teal)
  [ "${yellow:-0}" -gt 40 ] && [ "${now:-0}" -gt 300 ] && [ "${now:-0}" -lt $((before * 3 / 4)) ]
}

# The file manager: owns org.freedesktop.FileManager1 on this session's bus.
"$build/file_manager_service" "$work/shown" >"$work/fm.out" 2>&1 &
pids+=($!)
fm_ready() { grep -qx ready "$work/fm.out" 2>/dev/null; }
check "the stand-in file manager owns its name" within 100 fm_ready

PATH="$work/bin:$PATH" "$build/ostrolune" >"$work/app.log" 2>&1 &
app=$!
pids+=($app)
check "the program starts" within 600 started

xdotool key --clearmodifiers alt+space
check "the search key opens the search window" within 300 search_shown
wid=$(search_window)
if [ -n "$wid" ] && [ "$(xdotool getactivewindow 2>/dev/null)" != "$wid" ]; then
  xdotool windowactivate --sync "$wid" 2>/dev/null
fi

before=0
check "the search page lists the newest files" within 1800 page_ready "$wid"
if [ -n "$wid" ] && xdotool type --delay 30 'zebra' && within 300 hit_marked "$wid"; then
  ok "typing shows the hit with the typed letters marked"
  [ -n "${OSTL_SCREENS:-}" ] && mkdir -p "$OSTL_SCREENS" && cp "$work/search.png" "$OSTL_SCREENS/search.png"
else
  not_ok "typing shows the hit with the typed letters marked"
fi

xdotool key --clearmodifiers Return
check "Enter opens the hit through the opener" within 200 opened_wanted
[ -f "$work/opened" ] && sed 's/^/  opened: /' "$work/opened"

# Show in folder: the search key again (the typed letters stay), then Shift+Enter.
wanted_uri=$(python3 -c 'import sys, urllib.parse; print("file://" + urllib.parse.quote(sys.argv[1], safe="/"))' "$wanted")
shown_wanted() { [ -f "$work/shown" ] && grep -qxF "ShowItems $wanted_uri" "$work/shown"; }
search_hidden() { ! search_shown; }
check "opening the hit hid the search window" within 100 search_hidden
xdotool key --clearmodifiers alt+space
check "the search key opens the search window again" within 300 search_shown
wid=$(search_window)
if [ -n "$wid" ] && [ "$(xdotool getactivewindow 2>/dev/null)" != "$wid" ]; then
  xdotool windowactivate --sync "$wid" 2>/dev/null
fi
check "the hit is listed again" within 300 hit_marked "$wid"
xdotool key --clearmodifiers shift+Return
check "Shift+Enter has the file manager show the hit selected" within 200 shown_wanted
[ -f "$work/shown" ] && sed 's/^/  shown: /' "$work/shown"
opened_once() { [ "$(wc -l <"$work/opened")" -eq 1 ]; }
check "and opens no folder beside it" within 1 opened_once

end_checks "$app" "search desktop"
