#!/usr/bin/env bash
# Without a compositing manager nothing blends a window's clear pixels: they show black unless the
# window is cut to what its page draws, and what the cut uncovers is drawn again. The wheel over
# two selected pictures in a file manager (open with its preview card, Convert › Image hovered
# with its fan out, the JPG action lit with the card telling what it makes), the gallery and the
# search window, each screenshot with openbox alone and again with a compositing manager
# (xcompmgr): no pixel of the plain screenshot is black where the composited one is not, and
# the composited ones have no black where the plain ones are not either; no frame of the
# wheel's opening shows black.
# Usage: tests/desktop/wheel-shape.sh <build-dir>   (exit 77: skipped, the tools or the build are missing)
# OSTL_SCREENS=<dir> also writes wheel-no-compositor-preview.png (the lit wheel and its card,
# plain) and each look of both passes there, named <look>-<plain|composited>.png.
set -uo pipefail

build=$(cd "${1:?usage: wheel-shape.sh <build-dir>}" && pwd)

test_name="wheel shape desktop test"
source "$(cd "$(dirname "$0")" && pwd)/lib.sh"
source "$desktop_dir/wheel-lib.sh"
need_tools Xvfb dbus-run-session openbox xcompmgr xdotool xprop import pcmanfm python3
[ -x "$build/ostrolune" ] || skip "ostrolune is not built"

on_own_session_bus OSTL_WHEEL_SHAPE_SESSION "$0" "$@"

make_work_folder
start_xvfb 1920x1080x24
start_openbox_without_keys
export NO_AT_BRIDGE=1
use_own_home

started() { grep -q 'started' "$data/ostrolune.log" 2>/dev/null; }
"$build/ostrolune" >"$work/app.log" 2>&1 &
app=$!
pids+=($app)
check "the program starts" within 600 started
main_window() { xdotool search --onlyvisible --name '^Ostrolune$' 2>/dev/null | head -n1; }
main_shown() { [ -n "$(main_window)" ]; }
within 300 main_shown && xdotool windowunmap "$(main_window)" 2>/dev/null

# The file manager over the whole screen, its white view under every panel, two pictures selected.
for folder in pics made; do
  mkdir -p "$work/$folder"
  "$convert" -size 64x48 xc:'#3080c0' "$work/$folder/a.png"
  "$convert" -size 64x48 xc:'#c08030' "$work/$folder/b.png"
done
pcmanfm "$work/pics" >"$work/fm.log" 2>&1 &
pids+=($!)
check "the file manager shows the pictures" within 300 fm_shown
fwid=$(fm_window)
xdotool windowmove "$fwid" 0 0 windowsize "$fwid" 1920 1080 2>/dev/null

# The most pixels of the screen's rectangle X Y W H (the whole screen without one) that were
# black at once where they were not before, read every few milliseconds after $1: "key" presses
# (and holds) the wheel key, "click" clicks; until $2 reads in a row after the first that shows
# at least 150 pixels within 25 units of the colour $3 (hex, "14231e") in the screen's
# rectangle $4 (X,Y,W,H), or 3000 reads at most. Black is under 12 in every channel, as a
# window's clear pixels (and their faint edges) are shown without a compositing manager.
# Prints that most, the number of reads and whether the colour showed.
black_until() {
  PYTHONPATH="$desktop_dir" python3 - "$@" <<'PY'
import array, ctypes, sys
from xpixels import x, xtest, open_root
class XImage(ctypes.Structure):
    _fields_ = [(n, ctypes.c_int) for n in ("width", "height", "xoffset", "format")] + [("data", ctypes.c_void_p)] + \
        [(n, ctypes.c_int) for n in ("byte_order", "bitmap_unit", "bitmap_bit_order", "bitmap_pad", "depth",
                                     "bytes_per_line", "bits_per_pixel")]
mode, after, colour = sys.argv[1], int(sys.argv[2]), int(sys.argv[3], 16)
until = [int(v) for v in sys.argv[4].split(",")]
d, root = open_root()
x.XDisplayWidth.argtypes = x.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
rect = [int(v) for v in sys.argv[5:9]] if len(sys.argv) > 8 else [0, 0, x.XDisplayWidth(d, 0), x.XDisplayHeight(d, 0)]
def read(r):
    img = x.XGetImage(d, root, r[0], r[1], r[2], r[3], 0xFFFFFFFF, 2)
    if not img:
        return array.array("I")
    im = ctypes.cast(img, ctypes.POINTER(XImage)).contents
    px = array.array("I", ctypes.string_at(im.data, im.bytes_per_line * im.height))
    x.XDestroyImage(img)
    return px
def dark(p):
    return (p >> 16 & 255) < 12 and (p >> 8 & 255) < 12 and (p & 255) < 12
black = lambda px: {i for i, p in enumerate(px) if dark(p)}
def near(p):
    return all(abs((p >> s & 255) - (colour >> s & 255)) <= 25 for s in (16, 8, 0))
shown = lambda: sum(1 for p in read(until) if near(p)) >= 150
before = black(read(rect))
xt = xtest()
if mode == "key":
    for keysym in (0xFFE9, ord("q")):  # Alt_L, q, held
        xt.XTestFakeKeyEvent(d, x.XKeysymToKeycode(d, keysym), 1, 0)
else:
    xt.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    xt.XTestFakeButtonEvent(d, 1, 1, 0)
    xt.XTestFakeButtonEvent(d, 1, 0, 0)
x.XFlush(d)
most, reads, seen, left, worst = 0, 0, False, after, None
while reads < 3000 and left > 0:
    px = read(rect)
    n = len(black(px) - before)
    if n > most:
        most, worst = n, px
    reads += 1
    if seen or shown():
        seen, left = True, left - 1
# The read with the most black, as a picture (OSTL_WORST=<file.ppm>), to look at.
import os
if worst is not None and os.environ.get("OSTL_WORST"):
    with open(os.environ["OSTL_WORST"], "wb") as f:
        f.write(b"P6 %d %d 255\n" % (rect[2], rect[3]))
        f.write(bytes(b for p in worst[: rect[2] * rect[3]] for b in (p >> 16 & 255, p >> 8 & 255, p & 255)))
print(most, reads, "yes" if seen else "no")
PY
}

window_of() { xdotool search --onlyvisible --name "^Ostrolune $1\$" 2>/dev/null | head -n1; }
shown() { [ -n "$(window_of "$1")" ]; }
hidden() { [ -z "$(window_of "$1")" ]; }
# The window's place on the screen as an ImageMagick crop, WxH+X+Y.
rect_of() {
  local X= Y= WIDTH= HEIGHT=
  eval "$(xdotool getwindowgeometry --shell "$(window_of "$1")" 2>/dev/null)"
  echo "${WIDTH}x${HEIGHT}+${X}+${Y}"
}
# Pixels of the screen's rectangle $2 (WxH+X+Y) within $3 percent of colour $1.
colour_on_screen() {
  import -window root -crop "$2" +repage "$work/spot.png" 2>/dev/null && count_colour "$work/spot.png" "$1" "$3"
}
# The screen, once two screenshots in a row are the same (whatever was moving has settled), in $1.
settled_screen() {
  import -window root "$work/a.png" 2>/dev/null || return 1
  for _ in $(seq 50); do
    import -window root "$1" 2>/dev/null || return 1
    [ "$(compare -metric AE "$work/a.png" "$1" null: 2>&1 | cut -d' ' -f1)" = 0 ] && return 0
    cp "$1" "$work/a.png"
  done
  return 1
}

# Pixels in the rectangle $5 that are black (every channel under 12) in the screenshot $1 and
# not in $2 (the screen before the window was shown), where the other pass's screenshot $3 is not
# black, or looks as that pass's screen before the window, $4 (every channel within 40): black
# where the page draws nothing, or where it draws something that is not black.
black_outside() {
  local n=0 f
  for f in "$1" "$2" "$3" "$4"; do
    n=$((n + 1))
    "$convert" "$f" -crop "$5" +repage -depth 8 rgb:"$work/$n.rgb" || return 1
  done
  python3 - "$work/1.rgb" "$work/2.rgb" "$work/3.rgb" "$work/4.rgb" <<'PY'
import sys
look, before, other, other_before = (open(f, "rb").read() for f in sys.argv[1:5])
dark = lambda b, i: b[i] < 12 and b[i + 1] < 12 and b[i + 2] < 12
bare = lambda i: all(abs(other[i + c] - other_before[i + c]) <= 40 for c in range(3))
print(sum(1 for i in range(0, min(map(len, (look, before, other, other_before))), 3)
          if dark(look, i) and not dark(before, i) and (not dark(other, i) or bare(i))))
PY
}

# ---- the looks, in each pass: $1 "plain" or "composited" ----
# Convert lit: its children out, in their light preview colours (Image's #22b3c4 tinted).
convert_fan_out() { [ "$(colour_on_screen '#abe2e9' 8x8+799+476 6)" -gt 40 ]; }
image_lit() { [ "$(colour_on_screen '#22b3c4' 8x8+799+476 8)" -gt 40 ]; }
# The centre (960, 540): four groups for pictures (Convert at 0 degrees, Tools, Actions,
# Organize), Convert's children Image (at -69), PDF, More and Text on ring 2, Image's children PNG
# (-103), JPG (-69) and WebP (-35) on ring 3. A hovered group takes its full colour, Image's
# #22b3c4; a hovered action gives the hub its colour. The card is on the right, its left border at
# 960 + 312.
hub="30x8+945+536"
card_edge="6x240+1270+420"
looks() {
  local pass=$1 wrect most reads
  show_and_select pics
  xdotool mousemove 960 540
  settled_screen "$work/closed-$pass.png"
  # Read from the key press until the card's ink edge has shown for 30 reads.
  read -r most reads seen <<<"$(OSTL_WORST=${OSTL_SCREENS:+$work/opening-$pass.ppm} black_until key 30 14231e 1270,420,6,240 340 220 1240 640)"
  check "$pass: the wheel key over two pictures opens the wheel" within 300 shown wheel
  check "$pass: ... with its preview card" test "$seen" = yes
  # (Up to 100: with a compositor too, a few dozen pixels of the opening read as black.)
  check "$pass: ... and no frame of its opening shows black ($most pixels at most, $reads reads)" test "${most:-1}" -le 100
  wrect=$(rect_of wheel)
  card_drawn() { [ "$(colour_on_screen '#14231e' "$card_edge" 25)" -gt 150 ]; }
  settled_screen "$work/open-$pass.png"
  xdotool mousemove 960 453
  check "$pass: Convert lit, its fan is out" within 100 convert_fan_out
  xdotool mousemove 803 480
  check "$pass: Convert › Image lights up, its fan out" within 100 image_lit
  settled_screen "$work/fan-$pass.png"
  # The card while a group is hovered: the first file alone.
  import -window root -crop 280x440+1262+320 +repage "$work/card-open.png" 2>/dev/null
  xdotool mousemove 727 450
  jpg_lit() { [ "$(colour_on_screen '#22b3c4' "$hub" 8)" -gt 150 ]; }
  check "$pass: the JPG action lights up the hub" within 100 jpg_lit
  card_told() {
    import -window root -crop 280x440+1262+320 +repage "$work/card-now.png" 2>/dev/null &&
      [ "$(compare -metric AE -fuzz 10% "$work/card-open.png" "$work/card-now.png" null: 2>&1 | cut -d' ' -f1)" -gt 2000 ] 2>/dev/null
  }
  check "$pass: ... and the card tells what it makes" within 300 card_told
  settled_screen "$work/lit-$pass.png"
  xdotool keyup alt+q key Escape
  check "$pass: Escape closes the wheel" within 100 hidden wheel
  for look in open fan lit; do rects[$look]=$wrect; done

  xdotool key --clearmodifiers alt+v
  check "$pass: the gallery key shows the gallery" within 300 shown gallery
  gallery_at_rest() { [ "$(rect_of gallery | cut -d+ -f3)" = 10 ]; }
  within 100 gallery_at_rest
  rects[gallery]=$(rect_of gallery)
  # Drawn: its green "+ Note" button.
  gallery_drawn() { [ "$(colour_on_screen '#2fcf7f' "${rects[gallery]}" 10)" -gt 150 ]; }
  check "$pass: ... drawn" within 300 gallery_drawn
  settled_screen "$work/gallery-$pass.png"
  xdotool key --clearmodifiers alt+v
  within 100 hidden gallery

  xdotool key --clearmodifiers alt+space
  check "$pass: the search key shows the search window" within 300 shown search
  rects[search]=$(rect_of search)
  # Drawn: the ink border of its field.
  search_drawn() { [ "$(colour_on_screen '#14231e' "${rects[search]}" 20)" -gt 1500 ]; }
  check "$pass: ... drawn" within 300 search_drawn
  settled_screen "$work/search-$pass.png"
  xdotool key Escape
  within 100 hidden search
}
declare -A rects
looks plain

# ---- a click on the drawn JPG action, without a compositor, makes the JPGs ----
show_and_select made
xdotool mousemove 960 540 keydown alt+q
within 300 shown wheel
within 300 card_drawn
xdotool mousemove 960 453
within 100 convert_fan_out
xdotool mousemove 803 480
within 100 image_lit
xdotool mousemove 727 450
within 100 jpg_lit
made_jpgs() { [ -s "$work/made/a.jpg" ] && [ -s "$work/made/b.jpg" ]; }
xdotool click 1 keyup alt+q
check "a click on the drawn JPG action makes the JPGs" within 300 made_jpgs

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
xcompmgr >/dev/null 2>&1 &
pids+=($!)
check "the compositing manager starts" within 300 cm_owned
declare -A plain_rects
for look in "${!rects[@]}"; do plain_rects[$look]=${rects[$look]}; done
looks composited

for look in open fan lit gallery search; do
  rect=${plain_rects[$look]:-}
  [ -n "$rect" ] || continue
  check "$look: the window is where it was in both passes ($rect)" test "$rect" = "${rects[$look]:-}"
  black=$(black_outside "$work/$look-plain.png" "$work/closed-plain.png" "$work/$look-composited.png" \
    "$work/closed-composited.png" "$rect")
  check "$look: without a compositor no black where the page draws nothing ($black pixels)" test "${black:-1}" -le 60
  black=$(black_outside "$work/$look-composited.png" "$work/closed-composited.png" "$work/$look-plain.png" \
    "$work/closed-plain.png" "$rect")
  check "$look: nor with one ($black pixels)" test "${black:-1}" -le 60
  if [ -n "${OSTL_SCREENS:-}" ]; then
    mkdir -p "$OSTL_SCREENS"
    for pass in plain composited; do
      "$convert" "$work/$look-$pass.png" -crop "$rect" +repage "$OSTL_SCREENS/$look-$pass.png"
    done
  fi
done
for pass in plain composited; do
  [ -n "${OSTL_SCREENS:-}" ] && [ -s "$work/opening-$pass.ppm" ] &&
    "$convert" "$work/opening-$pass.ppm" "$OSTL_SCREENS/opening-darkest-$pass.png"
done
[ -n "${OSTL_SCREENS:-}" ] && [ -s "$OSTL_SCREENS/lit-plain.png" ] &&
  cp "$OSTL_SCREENS/lit-plain.png" "$OSTL_SCREENS/wheel-no-compositor-preview.png"

end_checks "$app" "wheel shape desktop"
