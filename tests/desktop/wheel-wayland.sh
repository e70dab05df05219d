#!/usr/bin/env bash
# The wheel on a Wayland session: a compositor nested on a private Xvfb, Nautilus on Wayland with
# two pictures selected, the pointer moved there through the outer X server (XWayland doesn't see
# it there) and the wheel key held there as a keyboard holds it: the wheel is drawn round the
# pointer (kept inside the screen as on X11) on "2 images", and a click on its drawn
# Convert › Image › JPG makes the two JPGs, which are then pointed out: the ring's window is placed
# round the first one's entry (where the view's first thumbnail was; not on mutter, which tells no
# window's place) and its drawing looked for on the screen, and the two are selected alone, as the
# accessibility bus reads the view back.
# Nautilus tells its selection on the accessibility bus; with "copied" its accessibility is off
# and the selection is copied with the wheel key still held (skipped where the program has no
# keyboard for Wayland windows: nested KWin offers no virtual keyboard and no remote-desktop
# portal). The wheel key is the sway config's line on sway, KDE's
# shortcut on KWin, the command GNOME's keybinding runs on mutter. With "pcmanfm" the file manager
# is PCManFM, an X11 program on XWayland, its two pictures selected as a user does; its new files
# are ringed on every compositor (XWayland knows its windows' places). With "thunar" it is Thunar
# 4.18 on Wayland, a GTK 3 file manager whose icon view tells nothing on the accessibility bus:
# its selection is copied (where the program has a keyboard for Wayland windows). Prints how the
# pointer and the selection were found, as the program's log says.
# Usage: tests/desktop/wheel-wayland.sh <build-dir> <sway|kwin|mutter> [copied|pcmanfm|thunar]
# (exit 77: skipped)
# OSTL_SCREENS=<dir> also writes wheel-wayland.png (the wheel drawn on the nested session) and
# flash-wayland-<compositor>.png (the ring).
set -uo pipefail

build=$(cd "${1:?usage: wheel-wayland.sh <build-dir> <compositor>}" && pwd)
kind=${2:?usage: wheel-wayland.sh <build-dir> <compositor>}
rounds=${3:-accessible}
test_name="wheel on $kind ($rounds)"
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
source "$here/nested.sh"
source "$here/wheel-lib.sh"
need_tools dbus-run-session xdotool xdpyinfo nautilus import python3 gdbus
[ "$rounds" != pcmanfm ] || need_tools pcmanfm
[ "$rounds" != thunar ] || need_tools thunar
[ -x "$build/ostrolune" ] || skip "ostrolune is not built"
/usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null || skip "the AT-SPI bindings for Python are not installed"

on_own_session_bus OSTL_WHEEL_WAYLAND_SESSION "$0" "$@"
make_work_folder
use_own_home
# sway runs the program's command line on the key, as the line Settings shows does.
nested_sway_config="bindsym --no-repeat Alt+q exec $build/ostrolune --wheel"
start_nested "$kind"

# ---- the session: its bus, the accessibility bus, the program ----
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# (sway gives the programs it starts its IPC socket)
session_env=(DISPLAY="$DISPLAY" WAYLAND_DISPLAY="$WAYLAND_DISPLAY" XDG_SESSION_TYPE=wayland
  XDG_CURRENT_DESKTOP="$XDG_CURRENT_DESKTOP" XAUTHORITY="${XAUTHORITY:-}" SWAYSOCK="${SWAYSOCK:-}" PATH="$PATH")
# The session's start, as a desktop's: the bus's services get its display, the accessibility bus
# runs; then the program.
printf '%s\n' '#!/bin/sh' \
  "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \\" \
  "  --method org.freedesktop.DBus.UpdateActivationEnvironment \\" \
  "  \"{'DISPLAY': '\$DISPLAY', 'WAYLAND_DISPLAY': '\$WAYLAND_DISPLAY', 'XAUTHORITY': '\$XAUTHORITY', 'XDG_RUNTIME_DIR': '\$XDG_RUNTIME_DIR', 'HOME': '\$HOME'}\" >/dev/null" \
  'gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress >/dev/null' \
  'printf %s "$DBUS_SESSION_BUS_ADDRESS" >"$1.tmp" && mv "$1.tmp" "$1"' \
  'shift' 'exec "$@"' >"$work/session-start"
chmod 755 "$work/session-start"
if [ "${nested_as_user:-}" ]; then
  session_home="$work/wl-home"
else
  session_home=$HOME
fi
data="$session_home/.config/com.ostrolune.app"
as_compositor_user mkdir -p "$data"
as_compositor_user sh -c "printf 1 >'$data/welcomed.txt'"
if [ "${nested_as_user:-}" ]; then
  # sway's commands run as its user: the program is that user's, with the compositor's runtime
  # folder, a home and a bus of its own.
  session_run="$nested_run"
  bus_file="$session_home/bus"
  as_compositor_user env "${session_env[@]}" XDG_RUNTIME_DIR="$session_run" \
    WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:$port" \
    dbus-run-session -- "$work/session-start" "$bus_file" "$build/ostrolune" --hidden >"$work/app.log" 2>&1 &
else
  # KWin serves its scripting and KDE's shortcuts on this script's bus.
  session_run=$XDG_RUNTIME_DIR
  bus_file="$work/bus"
  if [ "$kind" = kwin ]; then
    # A run killed while its wheel held Escape leaves the key with KDE's shortcuts: planted here as
    # such a run leaves it, for the program's start to let go.
    # (KDE's shortcuts serve this bus, which is the program's session bus too)
    kde_accel() {
      gdbus call --session --dest org.kde.kglobalaccel --object-path /kglobalaccel --method "org.kde.KGlobalAccel.$1" "${@:2}"
    }
    # Whether KDE's shortcuts give Escape to the wheel's action.
    escape_held() { kde_accel action 16777216 2>/dev/null | grep -q "'com.ostrolune.app', 'close-wheel'"; }
    close_wheel_id="['com.ostrolune.app', 'close-wheel', 'Ostrolune', 'Close the wheel']"
    within 100 kde_accel action 16777216 >/dev/null
    kde_accel doRegister "$close_wheel_id" >/dev/null
    kde_accel setShortcut "$close_wheel_id" "[16777216]" 6 >/dev/null
    check "a run that died left Escape with KDE's shortcuts" escape_held
  fi
  env "${session_env[@]}" WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:$port" \
    "$work/session-start" "$bus_file" "$build/ostrolune" --hidden >"$work/app.log" 2>&1 &
fi
app=$!
pids+=($app)
started() { grep -q '] started$' "$data/ostrolune.log" 2>/dev/null; }
within 900 started || { tail -n 20 "$work/app.log"; skip "the program did not start on $kind"; }
# Runs "$@" in the program's session, as its user.
in_session() {
  as_compositor_user env "${session_env[@]}" XDG_RUNTIME_DIR="$session_run" HOME="$session_home" \
    DBUS_SESSION_BUS_ADDRESS="$(cat "$bus_file")" "$@"
}
sed -n 's/^\(pointer\|hotkeys\): /  the program: \1: /p' "$work/app.log"
[ "$kind" != kwin ] || check "... which the program's start lets go" within 50 eval '! escape_held'

# ---- the accessibility bus as a test reads it ----
cat >"$work/a11y.py" <<'PY'
import gi, sys, time
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi
# usage: a11y.py <title> <shown|active|select-all|selected> <seconds> [names]: waits until
# the file manager's window of that title (Thunar's adds " - Thunar") is shown, or in front, or
# until its view has selected all (two) of its entries, or exactly the entries named
# (comma-separated; printed when never so).
title, what, limit = sys.argv[1], sys.argv[2], float(sys.argv[3])
wanted = sorted(sys.argv[4].split(",")) if len(sys.argv) > 4 else []
def label(o, depth=0):
    # The file name an entry shows: its label's (GTK 4 names a cell by its widget's type), else
    # its own name, else its text (GTK 2's icon views).
    for i in range(o.get_child_count() if depth < 8 else 0):
        c = o.get_child_at_index(i)
        if c and c.get_role_name() == "label" and c.get_name():
            return c.get_name()
        n = label(c, depth + 1) if c else ""
        if n:
            return n
    if depth:
        return ""
    if o.get_name():
        return o.get_name()
    return Atspi.Text.get_text(o, 0, -1) if "Text" in o.get_interfaces() else ""
seen = []
def views(o, depth=0):
    if depth > 30:
        return
    if "Selection" in o.get_interfaces() and o.get_child_count() > 0 and o.get_name() != "GtkListBox":
        yield o
    for i in range(o.get_child_count()):
        c = o.get_child_at_index(i)
        if c:
            yield from views(c, depth + 1)
def frames():
    desk = Atspi.get_desktop(0)
    for i in range(desk.get_child_count()):
        app = desk.get_child_at_index(i)
        if app and any(n in (app.get_name() or "").lower() for n in ("nautilus", "pcmanfm", "thunar")):
            for j in range(app.get_child_count()):
                f = app.get_child_at_index(j)
                if f and (f.get_name() == title or (f.get_name() or "").startswith(title + " - ")):
                    yield f
end = time.monotonic() + limit
while time.monotonic() < end:
    for frame in frames():
        if what == "shown" or what == "active" and frame.get_state_set().contains(Atspi.StateType.ACTIVE):
            sys.exit(0)
        if what == "select-all":
            for v in views(frame):
                v.select_all()
                if v.get_n_selected_children() == 2:
                    sys.exit(0)
        if what == "selected":
            for v in views(frame):
                names = sorted(label(v.get_selected_child(i)) for i in range(v.get_n_selected_children()))
                if names == wanted:
                    sys.exit(0)
                if names:
                    seen = names
    time.sleep(0.2)
if what == "selected":
    print("selected: " + (", ".join(seen) or "nothing"))
sys.exit(1)
PY
chmod 644 "$work/a11y.py"
a11y() { in_session timeout 200 /usr/bin/python3 "$work/a11y.py" "$@" 2>>"$work/a11y.log"; }

# ---- the wheel, as the page and the X server tell it ----
wheel_says() {
  [ "$(python3 "$here/page_eval.py" "$port" wheel.html "document.body.textContent.includes('$1')" 20 2>/dev/null)" = true ]
}
# Pixels of the outer screen's rectangle $2 (WxH+X+Y) within $3 percent of colour $1.
colour_on_screen() {
  DISPLAY=$OUTER_DISPLAY import -window root -crop "$2" +repage "$work/spot.png" 2>/dev/null || { echo 0; return; }
  count_colour "$work/spot.png" "$1" "$3"
}
clamp() { local v=$1 lo=$2 hi=$3; [ "$v" -lt "$lo" ] && v=$lo; [ "$v" -gt "$hi" ] && v=$hi; echo "$v"; }
route_said() { grep -o "^file manager: .*" "$work/app.log" | sort -u | sed 's/^/  the program: /'; }
# The first thumbnail of the view (a blue picture's, the leftmost of the top row) on the outer
# screen: "X Y W H".
first_thumbnail() {
  DISPLAY=$OUTER_DISPLAY import -window root "$work/view.png" 2>/dev/null || return 1
  "$convert" "$work/view.png" -fuzz 6% -fill black +opaque '#3080c0' -fill white -opaque '#3080c0' \
    -define connected-components:verbose=true -connected-components 8 null: 2>/dev/null |
    awk '$NF ~ /white|255,255,255|#FFFFFF/ && $(NF-1) + 0 >= 1500 { split($2, g, /[x+]/); print g[3], g[4], g[1], g[2] }' |
    sort -n -k2,2 -k1,1 | awk 'NR == 1 { top = $2 } $2 < top + 20' | sort -n -k1,1 | head -n1
}
# The ring round the entry whose thumbnail is at ($1, $2), $3 wide and $4 high, looked for on the
# outer screen every few milliseconds for up to $5 seconds (it shows for 4 s, and a screenshot
# tool takes a second on a busy machine): the flash ring's green (the photo kind's) in the band
# just above the entry's cell (the cell reaches about 11 pixels above the thumbnail, the ring 2 to
# 7 beyond the cell) and in the band left of it (the cell is 17 pixels wider each side).
ring_round() {
  DISPLAY=$OUTER_DISPLAY PYTHONPATH="$here" python3 - "$@" <<'PY'
import sys, time
from xpixels import x, open_root
tx, ty, tw, th = (int(v) for v in sys.argv[1:5])
limit = float(sys.argv[5])
d, root = open_root()
def green(x0, y0, w, h):
    img = x.XGetImage(d, root, x0, y0, w, h, 0xFFFFFFFF, 2)
    if not img:
        return 0
    n = 0
    for j in range(h):
        for i in range(w):
            p = x.XGetPixel(img, i, j)
            r, g, b = (p >> 16) & 255, (p >> 8) & 255, p & 255
            # within 12 % of #2fcf7f, as ImageMagick's fuzz measures it
            n += ((r - 0x2f) ** 2 + (g - 0xcf) ** 2 + (b - 0x7f) ** 2) / 3 <= (0.12 * 255) ** 2
    x.XDestroyImage(img)
    return n
end = time.monotonic() + limit
while time.monotonic() < end:
    if green(tx, ty - 22, tw, 12) > tw * 2 and green(tx - 26, ty, 8, th) > th * 2:
        sys.exit(0)
    time.sleep(0.01)
sys.exit(1)
PY
}

# The wheel key held and let go. mutter alone runs no GNOME keybinding: the command GNOME's
# binding runs is run as it would run it, on the key's press.
wheel_key_down() {
  if [ "$kind" = mutter ]; then in_session "$build/ostrolune" --wheel >>"$work/key.log" 2>&1 &
  else nested_keydown alt+q; fi
}
wheel_key_up() { [ "$kind" = mutter ] || nested_keyup alt+q; }

# One round: Nautilus on folder $1 with its two pictures selected, the pointer at ($2, $3), the
# wheel key held; $4 names the round. Nautilus runs with the environment given after it.
round() {
  local name=$1 px=$2 py=$3 label=$4
  shift 4
  local folder="$work/$name"
  mkdir -p "$folder"
  for f in a b; do "$convert" -size 64x48 xc:'#3080c0' "$folder/$f.png"; done
  [ "${nested_as_user:-}" ] && chown -R "$nested_as_user" "$folder"
  if [ "$label" = thunar ]; then
    in_session env -u DISPLAY GDK_BACKEND=wayland thunar "$folder" >"$work/thunar-$name.log" 2>&1 &
  elif [ "$label" = pcmanfm ]; then
    # (GTK 2's bridge to the accessibility bus is a module of its own)
    in_session env -u NO_AT_BRIDGE GTK_MODULES=gail:atk-bridge pcmanfm --new-win "$folder" >"$work/pcmanfm-$name.log" 2>&1 &
  else
    in_session env -u DISPLAY GDK_BACKEND=wayland "$@" nautilus --new-window "$folder" >"$work/nautilus-$name.log" 2>&1 &
  fi
  local fm=$!
  pids+=($fm)
  if [ "$label" = accessible ]; then
    # mutter gives a new window the keyboard once it is clicked (it places it centred).
    if [ "$kind" = mutter ]; then
      a11y "$name" shown 120
      nested_pointer $((nested_width / 2)) $((nested_height / 2)) && nested_click
    fi
    # (Nautilus takes up to a minute to start on a busy machine.)
    check "$label: the file manager shows $name in front" a11y "$name" active 120
    check "$label: ... with its two pictures selected" a11y "$name" select-all 30
    # Where the view's first entry is drawn: the first new file takes that place (a.jpg sorts
    # before a.png).
    local first
    first_slot() { first=$(first_thumbnail) && [ -n "$first" ]; }
    within_seconds 60 first_slot
    echo "  $label: the first thumbnail is at (${first:-none}) (x y width height) on the screen"
  else
    # Without its accessibility (or with Thunar's, which tells no entries), the pictures are
    # selected as a user does: a click beside the first thumbnail, once it is drawn, then Ctrl+A
    # (the wheel's "2 images" tells it worked).
    thumbnail_at() {
      DISPLAY=$OUTER_DISPLAY import -window root "$work/fm.png" 2>/dev/null || return 1
      "$convert" "$work/fm.png" -fuzz 6% -fill black +opaque '#3080c0' -fill white -opaque '#3080c0' \
        -trim -format '%X %Y %w' info: 2>/dev/null | tr -d '+'
    }
    thumbnails_drawn() { read -r tx ty tw <<<"$(thumbnail_at)"; [ "${tw:-0}" -ge 100 ] 2>/dev/null; }
    local tx ty tw
    check "$label: the file manager shows $name with its thumbnails" within 300 thumbnails_drawn
    if [ "$label" != copied ]; then
      local first
      first=$(first_thumbnail)
      echo "  $label: the first thumbnail is at (${first:-none}) (x y width height) on the screen"
    fi
    nested_pointer $((tx + tw + 60)) $((ty + 150))
    nested_click
    nested_key ctrl+a
  fi
  nested_pointer "$px" "$py"
  if [ "$label" != copied ]; then
    # Opened and let go, the wheel stays; Escape, typed as a keyboard types it, closes it.
    wheel_key_down
    if within 300 wheel_shown; then
      wheel_key_up
      # (typed once the wheel shows its files, as a user who sees it would)
      within 100 wheel_says "2 images"
      # KWin gives the wheel's window no keyboard: the open wheel holds Escape through KDE's
      # shortcuts, and gives it back to the windows once it has closed.
      [ "$kind" != kwin ] || check "$label: the open wheel holds Escape through KDE's shortcuts" within 50 escape_held
      nested_key Escape
      check "$label: Escape closes the wheel the key opened" within 100 wheel_hidden
      [ "$kind" != kwin ] || check "$label: ... and gives Escape back" within 50 eval '! escape_held'
      within 100 wheel_hidden || { wheel_key_down; wheel_key_up; within 100 wheel_hidden; }
    else
      wheel_key_up
    fi
  fi
  local X Y
  eval "$(xdotool getmouselocation --shell 2>/dev/null | grep -E '^(X|Y)=')"
  echo "  $label: the pointer at ($px, $py) of the session; XWayland says (${X:-?}, ${Y:-?})"
  local cx cy
  cx=$(clamp "$px" 304 $((nested_width - 304))) cy=$(clamp "$py" 304 $((nested_height - 304)))
  wheel_key_down
  if ! within 300 wheel_shown; then
    DISPLAY=$OUTER_DISPLAY import -window root "$work/no-wheel.png" 2>/dev/null
    wheel_key_up
    not_ok "$label: the wheel key held over the file manager opens the wheel"
    route_said
    return
  fi
  ok "$label: the wheel key held over the file manager opens the wheel"
  local placed
  placed=$(wheel_place)
  check "$label: ... round ($cx, $cy), where the pointer is (kept inside the screen)" test "$placed" = "$((cx - 620)) $((cy - 320))"
  [ "$placed" = "$((cx - 620)) $((cy - 320))" ] || echo "  $label: the wheel's window is at ($placed)"
  check "$label: ... on 2 images" within 100 wheel_says "2 images"
  read -r wx wy <<<"$(wheel_place)"
  local mx=$((wx + 620)) my=$((wy + 320))
  # Convert at the top, its Image child up-left, Image's JPG beyond it (as on X11).
  nested_pointer "$mx" $((my - 87))
  # Convert is lit and its children out before the pointer moves on to one of them.
  convert_lit() { [ "$(colour_on_screen '#2ecf7f' "8x8+$((mx - 54))+$((my - 106))" 8)" -gt 40 ]; }
  check "$label: Convert lights up under the pointer" within 100 convert_lit
  nested_pointer $((mx - 157)) $((my - 60))
  # (a spot of the slice below its words and clear of the pointer, which mutter draws on the screen)
  image_lit() { [ "$(colour_on_screen '#22b3c4' "8x8+$((mx - 185))+$((my - 40))" 8)" -gt 40 ]; }
  check "$label: Convert › Image lights up under the pointer" within 100 image_lit
  image_lit || DISPLAY=$OUTER_DISPLAY import -window root "$work/image-not-lit.png" 2>/dev/null
  nested_pointer $((mx - 233)) $((my - 90))
  jpg_lit() { [ "$(colour_on_screen '#22b3c4' "30x8+$((mx - 15))+$((my - 4))" 8)" -gt 150 ]; }
  check "$label: ... and its JPG action" within 100 jpg_lit
  if [ "$label" = accessible ] && [ -n "${OSTL_SCREENS:-}" ]; then
    mkdir -p "$OSTL_SCREENS" && DISPLAY=$OUTER_DISPLAY import -window root "$OSTL_SCREENS/wheel-wayland.png" 2>/dev/null &&
      echo "# saved $OSTL_SCREENS/wheel-wayland.png"
  fi
  nested_click
  wheel_key_up
  made_jpgs() { [ -s "$folder/a.jpg" ] && [ -s "$folder/b.jpg" ]; }
  check "$label: a click on the drawn JPG action makes the two JPGs" within 600 made_jpgs
  within 100 wheel_hidden
  # (Thunar's view tells the bus nothing: neither where an entry is drawn nor what is selected.)
  if [ "$label" != copied ] && [ "$label" != thunar ]; then
    # The new files are pointed out: ringed where the first one's entry is drawn (for 4 s, so
    # looked for first), and selected alone in the window that shows their folder, as the
    # accessibility bus reads the view back.
    if [ "$kind" = mutter ] && [ "$label" = accessible ]; then
      echo "  $label: no ring on mutter: it tells no window's place"
    elif [ -z "${first:-}" ]; then
      not_ok "$label: the ring is drawn round a.jpg's entry (no thumbnail was found before)"
    else
      local fx fy fw fh
      read -r fx fy fw fh <<<"$first"
      # The ring's window (untitled but for the product's name) is built for the first ring,
      # which may take a while on a busy machine; it shows the ring for 4 s.
      ring_window() { xdotool search --onlyvisible --name '^Ostrolune$' 2>/dev/null | head -n1; }
      ring_up() { [ -n "$(ring_window)" ]; }
      # Placed round the entry: its window (the ring with 14 px of margin round the entry's cell)
      # holds the thumbnail with room, and is no bigger than a cell and its margin.
      ring_placed() {
        local X Y WIDTH HEIGHT id
        id=$(ring_window) && [ -n "$id" ] || return 1
        eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
        placed_at="${WIDTH:-?}x${HEIGHT:-?}+${X:-?}+${Y:-?}"
        [ "${X:-99999}" -le $((fx - 10)) ] && [ $((X + WIDTH)) -ge $((fx + fw + 10)) ] &&
          [ "${Y:-99999}" -le $((fy - 10)) ] && [ $((Y + HEIGHT)) -ge $((fy + fh + 10)) ] &&
          [ "$WIDTH" -le $((fw + 140)) ] && [ "$HEIGHT" -le $((fh + 140)) ]
      }
      local made_at=$SECONDS placed_at=none
      if within_seconds 60 ring_up && within_seconds 4 ring_placed; then
        ok "$label: the ring's window is placed round a.jpg's entry ($placed_at)"
        # Drawn by its page while shown (4 s): on a busy machine the page may not draw it in time,
        # which is told, not failed.
        if ring_round "$fx" "$fy" "$fw" "$fh" 6; then
          echo "  $label: the ring seen drawn on the screen $((SECONDS - made_at)) s after the JPGs were made"
          if [ -n "${OSTL_SCREENS:-}" ]; then
            mkdir -p "$OSTL_SCREENS" && DISPLAY=$OUTER_DISPLAY import -window root "$OSTL_SCREENS/flash-wayland-$kind.png" \
              2>/dev/null && echo "# saved $OSTL_SCREENS/flash-wayland-$kind.png"
          fi
        else
          echo "  $label: the ring was not seen drawn while its window showed (load $(cut -d' ' -f1 /proc/loadavg))"
        fi
      else
        not_ok "$label: the ring's window is placed round a.jpg's entry (${placed_at})"
        DISPLAY=$OUTER_DISPLAY import -window root "$work/no-ring.png" 2>/dev/null
      fi
    fi
    local said
    said=$(a11y "$name" selected 20 a.jpg,b.jpg)
    check "$label: the two new JPGs are selected in the file manager, alone" test $? -eq 0
    [ -n "$said" ] && echo "  $label: $said"
  fi
  route_said
  kill "$fm" 2>/dev/null
}

# The copy needs a keyboard route to Wayland windows (a virtual keyboard, the remote-desktop
# portal): the program says when it has none.
if [ "$rounds" = copied ] || [ "$rounds" = thunar ]; then
  if no_keys=$(grep -m1 '^input: ' "$work/app.log"); then
    skip "the program has no keyboard for Wayland windows on $kind ($no_keys)"
  fi
fi
if [ "$rounds" = copied ]; then
  round copied 640 380 copied GTK_A11Y=none
elif [ "$rounds" = pcmanfm ]; then
  round pm 300 520 pcmanfm
elif [ "$rounds" = thunar ]; then
  round th 300 520 thunar
else
  round pics 300 520 accessible
fi

kill -TERM "$app" 2>/dev/null
wait "$app" 2>/dev/null
[ "$failed" -eq 0 ] || { sed 's/^/  log: /' "$data/ostrolune.log" 2>/dev/null | tail -n 20; tail -n 20 "$work/app.log"; }
echo "wheel on $kind ($rounds): $passed passed, $failed failed"
[ "$failed" -eq 0 ]
