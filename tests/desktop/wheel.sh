#!/usr/bin/env bash
# The wheel on a real X server over a real file manager (PCManFM), as a user meets it on a
# 1920x1080 screen with openbox: opened near every edge and corner, it is drawn exactly where it
# is hit-tested, so a click on a drawn slice runs that slice; the key lets go of it (Escape, a
# click elsewhere); a drag out of the file manager opens it at the pointer; without a compositor
# only what the wheel draws is the window, with one the desktop shows through anyway; and how
# soon it draws and follows the pointer, printed as figures.
# Usage: tests/desktop/wheel.sh <build-dir>   (exit 77: skipped, the tools or the build are missing)
# OSTL_SCREENS=<dir> also writes wheel-edge.png (the wheel in a corner) and the shaped wheel there.
# OSTL_WHEEL_LOAD=<n> times the openings once more with n busy loops per core running, in a
# session of their own as a build started in a terminal runs, and once more in this session.
set -uo pipefail

build=$(cd "${1:?usage: wheel.sh <build-dir>}" && pwd)

test_name="wheel desktop test"
source "$(cd "$(dirname "$0")" && pwd)/lib.sh"
source "$desktop_dir/wheel-lib.sh"
need_tools Xvfb dbus-run-session openbox xdotool xclip xprop xwininfo gdbus import compare pcmanfm python3
[ -x "$build/ostrolune" ] || skip "ostrolune is not built"

on_own_session_bus OSTL_WHEEL_SESSION "$0" "$@"

make_work_folder
start_xvfb 1920x1080x24
start_openbox_without_keys
export NO_AT_BRIDGE=1
use_own_home

# The accessibility bus, before the file manager (whose bridge looks for it once, at start).
start_accessibility_bus

# ---- the program, with its main window out of the way ----
started() { grep -q 'started' "$data/ostrolune.log" 2>/dev/null; }
"$build/ostrolune" >"$work/app.log" 2>&1 &
app=$!
pids+=($app)
check "the program starts" within 600 started
main_window() { xdotool search --onlyvisible --name '^Ostrolune$' 2>/dev/null | head -n1; }
main_shown() { [ -n "$(main_window)" ]; }
within 300 main_shown && xdotool windowunmap "$(main_window)" 2>/dev/null

# ---- the file manager, over the whole screen, so that it is what lies under the wheel ----
folder() { mkdir -p "$work/$1" && for name in a b; do "$convert" -size 64x48 xc:'#3080c0' "$work/$1/$name.png"; done; }
folder start
env -u NO_AT_BRIDGE GTK_MODULES=gail:atk-bridge pcmanfm "$work/start" >"$work/fm.log" 2>&1 &
pids+=($!)
check "the file manager shows its folder" within 300 fm_shown
fwid=$(fm_window)
xdotool windowmove "$fwid" 0 0 windowsize "$fwid" 1920 1080 2>/dev/null

# Whether the wheel draws at (x, y): the spot no longer looks as the file manager's white view.
slice_drawn_at() {
  import -window root -crop 4x4+$(($1 - 2))+$(($2 - 2)) +repage "$work/spot.png" 2>/dev/null &&
    [ "$("$convert" "$work/spot.png" -colorspace Gray -format '%[fx:mean<0.97]' info:)" = 1 ]
}
clamp() { local v=$1 lo=$2 hi=$3; [ "$v" -lt "$lo" ] && v=$lo; [ "$v" -gt "$hi" ] && v=$hi; echo "$v"; }
made_tiffs() { [ -s "$work/$1/a.tiff" ] && [ -s "$work/$1/b.tiff" ]; }
only_tiffs() { [ "$(ls "$work/$1" | sort | tr '\n' ' ')" = "a.png a.tiff b.png b.tiff " ]; }

# How soon the wheel draws and follows the pointer, timed on the X server itself: `key` presses
# the wheel key (and holds it), `move` moves the pointer to the spot, both through XTest; then the
# few pixels round the spot (x, y) are read back until they change, within the limit in seconds (a
# screenshot tool would take longer than what it measures). Prints the milliseconds until the
# change has settled (an animation or a fade runs on before that) and then until it began, and
# how many reads looked as the sixth argument's spot, or "none"; with a fifth argument, writes the
# changed spot's pixels there; with a sixth, a spot that looks as the one written there doesn't
# count as a change. Nor does a dark spot: without a compositor a window's clear pixels are black
# until the page draws there.
until_spot_changes() {
  PYTHONPATH="$desktop_dir" python3 - "$@" <<'PY'
import json, os, sys, time
from xpixels import x, xtest, open_root
mode, x0, y0, limit = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
keep = sys.argv[5] if len(sys.argv) > 5 and sys.argv[5] else None
unlike = json.load(open(sys.argv[6])) if len(sys.argv) > 6 and os.path.exists(sys.argv[6]) else None
xt = xtest()
d, root = open_root()
size = 12
def spot():
    img = x.XGetImage(d, root, x0 - size // 2, y0 - size // 2, size, size, 0xFFFFFFFF, 2)
    if not img:
        return None
    px = [x.XGetPixel(img, i, j) for j in range(size) for i in range(size)]
    x.XDestroyImage(img)
    return [[(p >> 16) & 255, (p >> 8) & 255, p & 255] for p in px]
before = spot()
start = time.monotonic()
if mode == "key":
    for keysym in (0xffe9, ord("q")):  # Alt_L, q: held, as a user holds the wheel key
        xt.XTestFakeKeyEvent(d, x.XKeysymToKeycode(d, keysym), 1, 0)
else:
    xt.XTestFakeMotionEvent(d, -1, x0, y0, 0)
x.XFlush(d)
# A third of the spot's pixels differ by more than 3 % of full brightness.
differ = lambda a, b: a and b and sum(abs(sum(p) - sum(q)) > 23 for p, q in zip(a, b)) > len(a) // 3
# Most of the spot's pixels below a tenth of full brightness.
dark = lambda a: a and sum(sum(p) < 77 for p in a) > len(a) * 2 // 3
# Each channel of nearly every pixel as in b: the same colour, not only a like brightness (the
# wheel fading in over black, without a compositor, passes through the highlight's brightness).
same = lambda a, b: a and b and sum(max(abs(c - d) for c, d in zip(p, q)) > 10 for p, q in zip(a, b)) < len(a) // 10
# A change counts once it has held for 50 ms (another window's repaint can flicker there), from
# the time it was first read.
seen, seen_at, began, stale = None, 0, None, 0
while time.monotonic() - start < limit:
    now, at = spot(), time.monotonic()
    stale += bool(unlike and differ(before, now) and same(unlike, now))
    if not differ(before, now) or (unlike and not differ(unlike, now)) or dark(now):
        seen = began = None
    elif seen is None or differ(seen, now):
        seen, seen_at = now, at
        began = began if began is not None else at
    elif at - seen_at >= 0.05:
        print(int((seen_at - start) * 1000), int((began - start) * 1000), stale)
        if keep:
            with open(keep, "w") as f:
                json.dump(seen, f)
        sys.exit(0)
    time.sleep(0.004)
print("none")
PY
}
# ---- near every edge and corner: drawn where it is hit-tested ----
# The keyboard-mode wheel keeps its centre 304 px inside the screen; its 1240x640 window then
# reaches past the edge, which only a window no window manager moves can do. TIFF is the slice
# 10 degrees right of straight up on the outer ring, (43, -246) from the drawn centre.
n=0
# The last run is in the file manager's list view, where a file's name is a part of a row.
for spot in "20 20" "1900 20" "20 1060" "1900 1060" "960 5" "960 1075" "3 540" "1917 540" "960 540 list"; do
  n=$((n + 1))
  read -r px py view <<<"$spot"
  cx=$(clamp "$px" 304 1616) cy=$(clamp "$py" 304 776)
  folder "edge$n"
  [ "$view" = list ] && timeout 10 xdotool windowactivate --sync "$fwid" key --clearmodifiers ctrl+4 2>/dev/null
  show_and_select "edge$n" || { not_ok "the file manager shows edge$n"; continue; }
  xdotool mousemove "$px" "$py"
  if [ "$n" = 1 ]; then
    # The run's first opening, timed at the same slice as the later ones below.
    read -r first_ms first_began _ <<<"$(until_spot_changes key $((cx + 69)) $((cy + 40)) 60)"
  else
    xdotool keydown alt+q
  fi
  if ! within 300 wheel_shown; then
    xdotool keyup alt+q
    not_ok "the wheel opens with the pointer at ($px, $py)"
    continue
  fi
  check "with the pointer at ($px, $py) the wheel is placed exactly round ($cx, $cy)" \
    test "$(wheel_place)" = "$((cx - 620)) $((cy - 320))"
  read -r wx wy <<<"$(wheel_place)"
  # The page has drawn the wheel (its white hub at the window's middle; the first opening waits
  # for the page to load).
  drawn_hub() {
    import -window root -crop 30x8+$((wx + 605))+$((wy + 290)) +repage "$work/hub.png" 2>/dev/null &&
      [ "$("$convert" "$work/hub.png" -colorspace Gray -format '%[fx:mean>0.85]' info:)" = 1 ]
  }
  within 1800 drawn_hub || echo "  (the wheel's hub was not seen drawn)"
  if [ "$n" = 4 ]; then
    # The wheel in the bottom-right corner.
    import -window root "$work/wheel-edge.png" 2>/dev/null
    [ -n "${OSTL_SCREENS:-}" ] && mkdir -p "$OSTL_SCREENS" && cp "$work/wheel-edge.png" "$OSTL_SCREENS/wheel-edge.png"
  fi
  # The drawn centre is the real window's middle, whatever the back end thinks. The outer ring
  # is drawn once the pointer is over it (the window is cut to what is drawn, and only that
  # takes clicks): the click waits until the slice under the pointer is drawn.
  tx=$((wx + 620 + 43)) ty=$((wy + 320 - 246))
  xdotool mousemove $((wx + 620 + 20)) $((wy + 320 - 80))
  xdotool mousemove $((wx + 620 + 30)) $((wy + 320 - 170))
  xdotool mousemove "$tx" "$ty"
  within 100 slice_drawn_at "$tx" "$ty"
  xdotool click 1
  xdotool keyup alt+q
  check "... a click on its drawn TIFF slice makes TIFFs" within 600 made_tiffs "edge$n"
  check "... and nothing else" only_tiffs "edge$n"
  within 100 wheel_hidden
  if [ "$n" = 1 ] || [ "$view" = list ]; then
    # The new files are pointed out: selected in the file manager's own view, which a copy from
    # it shows (PCManFM has no FileManager1; the accessibility bus selects there).
    fm_selection_is_new() {
      timeout 5 xdotool windowactivate --sync "$fwid" key --clearmodifiers ctrl+c 2>/dev/null
      [ "$(timeout 5 xclip -o -selection clipboard -t text/uri-list 2>/dev/null | tr -d '\r' | sort | tr '\n' ' ')" = \
        "file://$work/edge$n/a.tiff file://$work/edge$n/b.tiff " ]
    }
    if [ "$a11y_bus" = yes ]; then
      check "... the new files are selected in the file manager${view:+ (its $view view)}" within 100 fm_selection_is_new
    else
      echo "  (no accessibility bus here: the selection of new files is not looked at)"
    fi
  fi
done
timeout 10 xdotool windowactivate --sync "$fwid" key --clearmodifiers ctrl+1 2>/dev/null

# ---- the keyboard lets go of it ----
folder keys
show_and_select keys
xdotool mousemove 960 540 keydown alt+q
within 300 wheel_shown
xdotool keyup alt+q
xdotool key Escape
check "Escape closes the wheel (it has the keyboard)" within 100 wheel_hidden
xdotool keydown alt+q
within 300 wheel_shown
xdotool keyup alt+q
# A click on the file manager outside the wheel's window takes the focus away.
xdotool mousemove 100 1070 click 1
check "a click on another window closes it" within 100 wheel_hidden

# ---- a drag out of the file manager: the wheel opens at the pointer, partly off screen ----
# The first blue thumbnail's top-left corner, found on screen before anything is selected (the
# places pane, left, has a blue icon of its own).
thumbnail_at() {
  import -window root "$work/fm.png" 2>/dev/null || return 1
  "$convert" "$work/fm.png" -crop 1720x1000+200+80 +repage -fuzz 6% -fill black +opaque '#3080c0' \
    -fill white -opaque '#3080c0' -trim -format '%X %Y' info: 2>/dev/null | tr -d '+'
}
folder drag
show_and_select drag
xdotool mousemove 1000 900 click 1
read -r tx ty <<<"$(thumbnail_at)"
xdotool key --clearmodifiers ctrl+a
if [ -n "${tx:-}" ]; then
  tx=$((tx + 200 + 10)) ty=$((ty + 80 + 10))
  xdotool mousemove "$tx" "$ty"
  xdotool mousedown 1
  for step in 1 2 3 4 5 6 7 8 9 10; do
    xdotool mousemove $((tx + (1800 - tx) * step / 10)) $((ty + (200 - ty) * step / 10))
  done
  xdotool keydown ctrl
  check "Ctrl during a drag out of the file manager opens the wheel" within 300 wheel_shown
  check "... centred at the pointer, though that puts it partly off screen" \
    test "$(wheel_place)" = "$((1800 - 620)) $((200 - 320))"
  xdotool keyup ctrl key Escape
  xdotool mouseup 1
  within 100 wheel_hidden
else
  not_ok "the thumbnails are on screen to drag"
fi

# ---- without a compositor: only the wheel's parts are the window ----
# (300, 300) up-left of the centre is inside the window but outside the disc and the panel.
corner_crop() { import -window root -crop 20x20+$(($1 - 300))+$(($2 - 300)) +repage "$3" 2>/dev/null; }
same_picture() { [ "$(compare -metric AE -fuzz 12% "$1" "$2" null: 2>&1 | cut -d' ' -f1)" -lt 20 ] 2>/dev/null; }
dark_picture() { [ "$("$convert" "$1" -colorspace Gray -format '%[fx:mean<0.15]' info:)" = 1 ]; }
look_at_corner() {
  local label=$1
  folder "$label"
  show_and_select "$label"
  xdotool mousemove 960 540
  corner_crop 960 540 "$work/$label-before.png"
  xdotool keydown alt+q
  within 300 wheel_shown
  within 300 drawn_hub_at_centre
  corner_crop 960 540 "$work/$label-open.png"
  import -window root -crop 1240x640+340+220 +repage "$work/$label-wheel.png" 2>/dev/null
  xwininfo -shape -id "$(wheel_window)" >"$work/$label-shape.txt" 2>/dev/null
  xdotool keyup alt+q key Escape
  within 100 wheel_hidden
}
drawn_hub_at_centre() {
  import -window root -crop 30x8+945+510 +repage "$work/hub.png" 2>/dev/null &&
    [ "$("$convert" "$work/hub.png" -colorspace Gray -format '%[fx:mean>0.85]' info:)" = 1 ]
}
# Whether a compositing manager runs: the screen's _NET_WM_CM_S0 selection has an owner.
cm_owned() {
  python3 - <<'PY'
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XInternAtom.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XGetSelectionOwner.restype = ctypes.c_ulong
d = x.XOpenDisplay(None)
sys.exit(0 if d and x.XGetSelectionOwner(d, x.XInternAtom(d, b"_NET_WM_CM_S0", 0)) else 1)
PY
}
# The window shape's width, from xwininfo's extents; nothing for a window without a shape.
shape_width() { sed -n 's/^ *Window shape extents: *\([0-9]*\)x.*/\1/p' "$1" | head -n1; }
look_at_corner plain
check "without a compositor the file manager shows beside the disc" same_picture "$work/plain-before.png" "$work/plain-open.png"
dark_picture "$work/plain-open.png" && not_ok "... not a black box" || ok "... not a black box"
width=$(shape_width "$work/plain-shape.txt")
check "... the window is cut to the disc and the panel (shape ${width:-none} px wide, of 1240)" test "${width:-1240}" -lt 1240
[ -n "${OSTL_SCREENS:-}" ] && cp "$work/plain-wheel.png" "$OSTL_SCREENS/wheel-shaped.png"

# ---- how soon: key press to the drawn wheel, pointer to the highlighted slice ----
# The spot is the slice at 120 degrees on ring 1 (Tools for pictures), 80 px out; the file
# manager's plain view lies under it while the wheel is closed, and a hovered top slice takes its
# full colour instead of a tint towards white. Each round closes with that slice lit; the
# opening counts once the spot looks neither as the file manager nor as the last highlight, and
# a read that looks as the last highlight is counted: put away between openings, the wheel's page
# draws nothing until its next one, so a reopened wheel must never show it. Timed without a
# compositor ($1 "plain") and with one ("composited").
time_openings() {
  local label=$1 round key_ms hover_ms began stale
  local key_times=() hover_times=() key_began=() hover_began=() stale_reads=0
  folder "timing-$label"
  show_and_select "timing-$label"
  rm -f "$work/lit.json"
  for round in 1 2 3 4; do
    xdotool mousemove 960 540
    read -r key_ms began stale <<<"$(until_spot_changes key "$sx" "$sy" 30 "" "$work/lit.json")"
    [ "$key_ms" != none ] && key_times+=("$key_ms") && key_began+=("$began") && stale_reads=$((stale_reads + stale))
    # The slice's resting look is on the screen before the pointer goes to it.
    within 100 wheel_shown
    read -r hover_ms began _ <<<"$(until_spot_changes move "$sx" "$sy" 30 "$work/lit.json")"
    [ "$hover_ms" != none ] && hover_times+=("$hover_ms") && hover_began+=("$began")
    xdotool keyup alt+q key Escape
    within 100 wheel_hidden
  done
  echo "  figures, $label (load $(cut -d' ' -f1 /proc/loadavg) on $(nproc) cores):"
  echo "  key press to the drawn wheel, settled (its pop runs 180 ms): ${key_times[*]:-none} ms;" \
    "first drawn: ${key_began[*]:-none} ms"
  echo "  pointer on a slice to its highlight, settled (its fade runs 120 ms): ${hover_times[*]:-none} ms;" \
    "begun: ${hover_began[*]:-none} ms"
  check "$label: the wheel drew each time" test "${#key_times[@]}" -eq 4
  check "$label: the hovered slice lit up each time" test "${#hover_times[@]}" -eq 4
  check "$label: a reopened wheel never shows the last opening's highlight (read $stale_reads times)" \
    test "$stale_reads" -eq 0
}
sx=$((960 + 69)) sy=$((540 + 40))
echo "  the first opening, without a compositor: settled ${first_ms:-none} ms, first drawn ${first_began:-none} ms"
time_openings plain

if command -v xcompmgr >/dev/null; then
  xcompmgr >/dev/null 2>&1 &
  pids+=($!)
  within 50 cm_owned
  look_at_corner blended
  check "with a compositor the file manager shows through the clear parts" same_picture "$work/blended-before.png" "$work/blended-open.png"
  check "... and the window is whole (no shape)" grep -q 'No window shape defined' "$work/blended-shape.txt"
  [ -n "${OSTL_SCREENS:-}" ] && cp "$work/blended-wheel.png" "$OSTL_SCREENS/wheel-blended.png"
  time_openings composited
else
  echo "  (xcompmgr is not installed: the composited case is not looked at)"
fi

# ---- how soon on a busy machine ----
# Each loop spins while its folder in the work folder is there, so none outlives the script. The
# scheduler shares a core between sessions first (where it groups by session, as desktop Linux
# kernels do): loops in a session of their own take half of each core whatever their number;
# loops in the program's session take a share each, as each of the program's threads does.
if [ -n "${OSTL_WHEEL_LOAD:-}" ]; then
  spin() {
    local k
    for k in $(seq $(($(nproc) * OSTL_WHEEL_LOAD))); do
      sh -c 'while [ -d "$1" ]; do :; done' spin "$work/spin" &
    done
  }
  mkdir -p "$work/spin"
  setsid bash -c "$(declare -f spin); work='$work' OSTL_WHEEL_LOAD=$OSTL_WHEEL_LOAD; spin; wait" &
  echo "  busy-apart: $OSTL_WHEEL_LOAD busy loops per core in a session of their own"
  time_openings busy-apart
  rm -rf "$work/spin"
  mkdir -p "$work/spin"
  spin
  echo "  busy-here: $OSTL_WHEEL_LOAD busy loops per core in the program's session"
  time_openings busy-here
  rm -rf "$work/spin"
fi

end_checks "$app" "wheel desktop"
