#!/usr/bin/env bash
# The gallery and the search window in their places on a Wayland session: a compositor nested on a
# private Xvfb (nested.sh), a Wayland terminal in front and the pointer over it, moved through the
# outer X server. The gallery's key slides the gallery in at the top of the monitor (1203 × 300 at
# 39,10 on the 1280 × 800 output) and the search key opens the search window centred, its top at
# 16 % of the height (780 × 560 at 250,128); each is read where the compositor draws it (each page
# is marked with a full-window colour for the test, found in a screenshot of the outer server) and
# where XWayland has it, and each takes the keys typed next (Escape hides the gallery, a query
# lands in the search box, the terminal gets none). The keys: sway's config lines, KDE's
# shortcuts on KWin; mutter alone (no GNOME Shell) and weston run no program from a key, so there
# the command GNOME's keybinding runs (and a weston user binds) is run as they run it. On sway the
# session has two outputs side by side, and both panels are opened again with the pointer on the
# second: there they open on it. Prints how the program found the pointer, as its log says.
# Usage: tests/desktop/panels-wayland.sh <build-dir> <sway|kwin|mutter|weston>   (exit 77: skipped)
# OSTL_SCREENS=<dir> also writes gallery-wayland-<compositor>.png.
set -uo pipefail

build=$(cd "${1:?usage: panels-wayland.sh <build-dir> <compositor>}" && pwd)
kind=${2:?usage: panels-wayland.sh <build-dir> <compositor>}
test_name="panels on $kind"
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
source "$here/nested.sh"
need_tools dbus-run-session xdotool xdpyinfo import python3 gdbus
[ -x "$build/ostrolune" ] || skip "ostrolune is not built"

on_own_session_bus OSTL_PANELS_WAYLAND_SESSION "$0" "$@"
make_work_folder
use_own_home
# The lines Settings shows for sway, as the user adds them to the config.
nested_sway_config="bindsym --no-repeat Alt+v exec $build/ostrolune --gallery
bindsym --no-repeat Alt+space exec $build/ostrolune --search"
# On sway the output is one of two side by side, so that the monitor under the pointer tells.
[ "$kind" = sway ] && nested_outputs=2
start_nested "$kind"
gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.UpdateActivationEnvironment \
  "{'WAYLAND_DISPLAY': '$WAYLAND_DISPLAY', 'DISPLAY': '$DISPLAY', 'XAUTHORITY': '${XAUTHORITY:-}',
    'XDG_SESSION_TYPE': 'wayland', 'XDG_CURRENT_DESKTOP': '$XDG_CURRENT_DESKTOP', 'XDG_RUNTIME_DIR': '$XDG_RUNTIME_DIR'}" >/dev/null

# ---- the program, as the compositor's user where it has one of its own ----
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
program_env=(DISPLAY="$DISPLAY" WAYLAND_DISPLAY="$WAYLAND_DISPLAY" XDG_SESSION_TYPE=wayland
  XDG_CURRENT_DESKTOP="$XDG_CURRENT_DESKTOP" XAUTHORITY="${XAUTHORITY:-}" NO_AT_BRIDGE=1 PATH="$PATH")
if [ "${nested_as_user:-}" ]; then
  data="$work/wl-home/.config/com.ostrolune.app"
  as_compositor_user mkdir -p "$data"
  as_compositor_user sh -c "printf 1 >'$data/welcomed.txt'"
  as_compositor_user env "${program_env[@]}" XDG_RUNTIME_DIR="$nested_run" WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:$port" \
    dbus-run-session -- "$build/ostrolune" --hidden >"$work/app.log" 2>&1 &
else
  env "${program_env[@]}" WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:$port" "$build/ostrolune" --hidden >"$work/app.log" 2>&1 &
fi
app=$!
pids+=($app)
started() { grep -q '] started$' "$data/ostrolune.log" 2>/dev/null; }
within 900 started || { tail -n 20 "$work/app.log"; skip "the program did not start on $kind"; }
sed -n 's/^\(pointer\|hotkeys\): /  the program: \1: /p' "$work/app.log"

# Opens or closes a panel ($1: gallery or search) as its key does on this compositor.
panel_key() {
  case "$kind" in
    sway | kwin) [ "$1" = gallery ] && nested_key alt+v || nested_key alt+space ;;
    *) env "${program_env[@]}" "$build/ostrolune" "--$1" >>"$work/command.log" 2>&1 ;;
  esac
}
window_of() { xdotool search --onlyvisible --name "^Ostrolune $1\$" 2>/dev/null | head -n1; }
shown() { [ -n "$(window_of "$1")" ]; }
hidden() { [ -z "$(window_of "$1")" ]; }
# The panel's place as XWayland has it: WxH+X+Y.
x_place() {
  local X Y WIDTH HEIGHT w
  w=$(window_of "$1") && [ -n "$w" ] || return 1
  eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)"
  echo "${WIDTH}x${HEIGHT}+${X}+${Y}"
}
# Marks page $1 with a colour over all of its window, so that the screen shows where it is drawn.
mark_page() {
  [ "$(python3 "$here/page_eval.py" "$port" "$1.html" "(() => {
    if (!document.getElementById('ostl-test-mark')) document.body.insertAdjacentHTML('beforeend',
      '<div id=ostl-test-mark style=\"position:fixed;inset:0;background:#ff00ff;z-index:2147483647;pointer-events:none\"></div>');
    return true; })()" 120 2>/dev/null)" = true ]
}
# Where the marked page is drawn on the outer screen: WxH+X+Y of the marked colour, or "none".
drawn_place() {
  DISPLAY=$OUTER_DISPLAY import -window root "$work/screen.png" 2>/dev/null || { echo none; return; }
  local n
  n=$(count_colour "$work/screen.png" '#ff00ff' 12)
  [ "${n:-0}" -gt 1000 ] || { echo none; return; }
  "$convert" "$work/screen.png" -fuzz 12% -fill black +opaque '#ff00ff' -fill white -opaque '#ff00ff' \
    -trim -format '%wx%h%O' info: 2>/dev/null
}
drawn_at() { last_drawn=$(drawn_place); [ "$last_drawn" = "$1" ]; }
x_at() { last_x=$(x_place "$1"); [ "$last_x" = "$2" ]; }

# A Wayland window in front, whose shell writes every byte it gets to a file; the pointer over it,
# off the centre (where a compositor would put a window it places itself).
check "a Wayland terminal is in front" start_wayland_terminal "$work/typed"
check "the gallery page is up" mark_page gallery
check "the search page is up" mark_page search
# One panel: opened by its key, then where it rests ($2: WxH+X+Y), drawn and as XWayland has it;
# $3 says where that is, $4 where the pointer is.
panel_placed() {
  local name=$1 place=$2 what=$3 where=$4
  panel_key "$name"
  if ! within 300 shown "$name"; then
    not_ok "the $name key with the pointer $where shows the $name"
    return 1
  fi
  ok "the $name key with the pointer $where shows the $name"
  last_drawn=none last_x=none
  check "... drawn $what ($place)" within_seconds 30 drawn_at "$place"
  [ "$last_drawn" = "$place" ] || echo "  the $name is drawn at $last_drawn"
  check "... where XWayland has it" x_at "$name" "$place"
  [ "$last_x" = "$place" ] || echo "  XWayland has the $name at $last_x"
}

# Both panels with the pointer on output $1 (1 for the first), $2 saying where that is.
panels_on_output() {
  local left=$((($1 - 1) * nested_width)) where=$2
  nested_pointer $((left + nested_width - 300)) $((nested_height - 200))
  # The gallery: 0.94 of the width (under 1600), 300 high, 10 below the top, centred across.
  local width=$(((nested_width * 94 + 50) / 100))
  local gallery_place="${width}x300+$((left + (nested_width - width + 1) / 2))+10"
  if panel_placed gallery "$gallery_place" "at the top of that monitor, centred across" "$where"; then
    if [ -n "${OSTL_SCREENS:-}" ] && [ "$1" = 1 ]; then
      # The gallery as the user sees it: its mark taken off until the screen shows none.
      unmarked() { [ "$(drawn_place)" = none ]; }
      python3 "$here/page_eval.py" "$port" gallery.html "document.getElementById('ostl-test-mark').remove() ?? true" 30 >/dev/null 2>&1
      within_seconds 20 unmarked && mkdir -p "$OSTL_SCREENS" &&
        cp "$work/screen.png" "$OSTL_SCREENS/gallery-wayland-$kind.png" && echo "# saved $OSTL_SCREENS/gallery-wayland-$kind.png"
      mark_page gallery
    fi
    # (Still shown: a panel that lost the focus would have hidden itself.)
    if shown gallery && nested_key Escape && within 300 hidden gallery; then
      ok "... takes the keys: Escape hides it"
    else
      not_ok "... takes the keys: Escape hides it"
      panel_key gallery
      within 300 hidden gallery
    fi
    panel_key gallery
    within 300 shown gallery && check "... and it comes back in the same place" within_seconds 30 drawn_at "$gallery_place"
    panel_key gallery
    check "... its key hides it again" within 300 hidden gallery
  fi
  # The search window: 780 × 560, centred across, its top at 16 % of the height.
  local search_place="780x560+$((left + (nested_width - 780) / 2))+$((nested_height * 16 / 100))"
  if panel_placed search "$search_place" "centred across that monitor" "$where"; then
    shown search && nested_type zq
    query_is() { [ "$(python3 "$here/page_eval.py" "$port" search.html "document.getElementById('q').value" 10 2>/dev/null)" = '"zq"' ]; }
    check "... takes the keys: a query typed lands in its box" within_seconds 20 query_is
    nested_key Escape Escape
    check "... and Escape hides it" within 300 hidden search
  fi
}

panels_on_output 1 "over the terminal"
[ "$nested_outputs" -gt 1 ] && panels_on_output 2 "on the second output"
check "the terminal got none of the keys" test ! -s "$work/typed"
grep -o '^pointer: .*' "$work/app.log" | sort -u | sed 's/^/  the program: /'

kill -TERM "$app" 2>/dev/null
wait "$app" 2>/dev/null
[ "$failed" -eq 0 ] || { sed 's/^/  log: /' "$data/ostrolune.log" 2>/dev/null | tail -n 20; tail -n 20 "$work/app.log"; }
echo "panels on $kind: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
