#!/usr/bin/env bash
# The file search on a real X server: the search key opens the search window, typing a few
# letters shows the file that holds them, and Enter opens it through the opener (a stand-in
# xdg-open first on the program's PATH records what it was given).
# Usage: tests/desktop/search.sh <build-dir>   (exit 77: skipped, the tools or the build are missing)
# OSTL_SCREENS=<dir> also writes the screenshot there as search.png.
set -uo pipefail

build=$(cd "${1:?usage: search.sh <build-dir>}" && pwd)

test_name="search desktop test"
source "$(cd "$(dirname "$0")" && pwd)/lib.sh"
need_tools Xvfb dbus-run-session openbox xdotool xprop import
[ -x "$build/ostrolune" ] || skip "ostrolune is not built"

on_own_session_bus OSTL_DESKTOP_SESSION "$0" "$@"

convert=convert
[ -x /usr/bin/convert-im6.q16 ] && convert=/usr/bin/convert-im6.q16

make_work_folder
start_xvfb 1600x1000x24

# Openbox's own bindings hold alt+space (its window menu), the search key: a configuration
# without key bindings leaves it to the program.
printf '<?xml version="1.0"?>\n<openbox_config xmlns="http://openbox.org/3.4/rc"><keyboard/></openbox_config>\n' \
  >"$work/openbox.xml"
start_openbox --config-file "$work/openbox.xml"
export NO_AT_BRIDGE=1

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
mkdir -p "$XDG_CONFIG_HOME/com.ostrolune.app" && printf 1 >"$XDG_CONFIG_HOME/com.ostrolune.app/welcomed.txt"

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

passed=0
failed=0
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

search_window() { xdotool search --onlyvisible --name '^Ostrolune search$' 2>/dev/null | head -n1; }
search_shown() { [ -n "$(search_window)" ]; }
started() { grep -q 'started' "$XDG_CONFIG_HOME/com.ostrolune.app/ostrolune.log" 2>/dev/null; }
opened_wanted() { [ -f "$work/opened" ] && grep -qxF "$wanted" "$work/opened"; }

# Pixels of the picture within $3 percent of colour $2.
count_colour() {
  "$convert" "$1" -fuzz "$3%" -fill '#000000' +opaque "$2" -fill '#ffffff' -opaque "$2" \
    -format '%[fx:round(mean*w*h)]' info:
}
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

kill -TERM "$app"
wait "$app"
check "SIGTERM ends the program with 0" test $? -eq 0

[ "$failed" -eq 0 ] || sed 's/^/  log: /' "$XDG_CONFIG_HOME/com.ostrolune.app/ostrolune.log" 2>/dev/null | tail -n 20
echo "search desktop: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
