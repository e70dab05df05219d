#!/usr/bin/env bash
# The clipboard history on a real X server: copies made by other programs (a text, a file list, a
# PNG) enter the history, a password manager's copy does not, the gallery key slides the gallery
# in, a click on a card pastes that copy into the terminal in front (typed into a stock xterm, which
# has no paste key; Ctrl+Shift+V in xfce4-terminal), a paste stack chosen in the gallery pastes its
# items into xfce4-terminal one per Alt+Shift+V and then frees the key, and a file card and a text
# card drag their files and their text out onto other programs.
# Usage: tests/desktop/clipboard.sh <build-dir>   (exit 77: skipped, the tools or the build are missing)
# OSTL_SCREENS=<dir> also writes the screenshot there as gallery-desktop.png.
set -uo pipefail

build=$(cd "${1:?usage: clipboard.sh <build-dir>}" && pwd)

test_name="clipboard desktop test"
source "$(cd "$(dirname "$0")" && pwd)/lib.sh"
need_tools Xvfb dbus-run-session openbox xdotool xclip xprop xterm xfce4-terminal import python3
[ -x "$build/ostrolune" ] && [ -x "$build/clip_owner" ] || skip "ostrolune or clip_owner is not built"
/usr/bin/python3 -c "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk" 2>/dev/null ||
  skip "Python's GTK bindings (python3-gi, gir1.2-gtk-3.0) are not installed"

on_own_session_bus OSTL_CLIPBOARD_SESSION "$0" "$@"

make_work_folder
start_xvfb 1600x1000x24
start_openbox_without_keys
export NO_AT_BRIDGE=1

use_own_home


history="$data/clipboard/history.json"
# The history as the program keeps it (the records clip_list answers), one line per item:
# "text <text>", "files <path>|<path>..." or "image <width>x<height> <file>".
history_lines() {
  python3 - "$history" <<'PY' 2>/dev/null
import json, sys
for item in json.load(open(sys.argv[1])):
    kind = item["kind"]
    if kind == "text":
        print("text", item["text"].replace("\n", "\\n"))
    elif kind == "files":
        print("files", "|".join(item["files"]))
    else:
        w, h = item["size"]
        print(f"image {w}x{h} {item['image']}", "thumb" if (item["thumb"] or "").startswith("data:image/jpeg;base64,") else "no-thumb")
PY
}
in_history() { history_lines | grep -qxF -- "$1"; }
newest_is() { [ "$(history_lines | head -n1)" = "$1" ]; }
not_in_history() { ! history_lines | grep -qF -- "$1"; }
started() { grep -q 'started' "$data/ostrolune.log" 2>/dev/null; }

# The notices the program sends, taken by a stand-in notification service.
/usr/bin/python3 "$(dirname "$0")/notices.py" "$work/notices" >"$work/notices.log" 2>&1 &
pids+=($!)
notices_ready() { grep -qx ready "$work/notices.log" 2>/dev/null; }
within 100 notices_ready || echo "  the stand-in notification service did not start"
# The gallery page is read through WebKitGTK's remote inspector, on a loopback port of the test's own.
inspector_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
gallery_page() { python3 "$desktop_dir/page_eval.py" "$inspector_port" gallery.html "$1" "$2"; }
WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:$inspector_port" "$build/ostrolune" >"$work/app.log" 2>&1 &
app=$!
pids+=($app)
check "the program starts" within 600 started

# ---- copies from other programs ----
printf 'copied text ✓' | xclip -selection clipboard
check "a text copied with xclip shows in the history" within 100 in_history 'text copied text ✓'

mkdir -p "$work/files"
printf 'a' >"$work/files/a.txt"
printf 'b' >"$work/files/b c.txt"
printf 'file://%s/a.txt\r\nfile://%s/b%%20c.txt\r\n' "$work/files" "$work/files" |
  xclip -selection clipboard -t text/uri-list
check "a file list (text/uri-list) shows in the history" \
  within 100 in_history "files $work/files/a.txt|$work/files/b c.txt"

"$convert" -size 40x30 xc:'#d04020' "$work/red.png"
xclip -selection clipboard -t image/png -i "$work/red.png"
picture_in_history() { history_lines | head -n1 | grep -qE '^image 40x30 [0-9]+\.png thumb$'; }
check "a PNG (image/png) shows in the history with its thumbnail" within 100 picture_in_history
picture_file="$data/clipboard/images/$(history_lines | head -n1 | cut -d' ' -f3)"
stored_is_red() {
  [ "$(identify -format '%w %h' "$picture_file" 2>/dev/null)" = "40 30" ] &&
    [ "$("$convert" "$picture_file" -format '%[hex:p{20,15}]' info: 2>/dev/null | cut -c1-6)" = D04020 ]
}
check "... its picture file holds the copied pixels" stored_is_red

# The same owner with and without the password manager's hint: only the hint keeps it out.
owner_says() { grep -qxF "$2" "$1" 2>/dev/null; }
"$build/clip_owner" UTF8_STRING='from another owner' >"$work/owner1.out" 2>&1 &
pids+=($!)
within 100 owner_says "$work/owner1.out" owned
check "a copy by the stand-in owner shows in the history" within 100 in_history 'text from another owner'

"$build/clip_owner" UTF8_STRING='hunter2 secret' x-kde-passwordManagerHint=secret >"$work/owner2.out" 2>&1 &
pids+=($!)
within 100 owner_says "$work/owner2.out" owned
check "the program looks at a password manager's copy" \
  within 100 owner_says "$work/owner2.out" 'asked x-kde-passwordManagerHint'
printf 'after the secret' | xclip -selection clipboard
check "the next copy shows in the history" within 100 newest_is 'text after the secret'
check "... while the password manager's copy never does" not_in_history 'hunter2'
never_read() { ! grep -q 'asked UTF8_STRING' "$work/owner2.out"; }
check "... and its text was never read" never_read

# ---- the gallery and a paste into the terminal in front ----
# A stock xterm, which has no key that pastes the clipboard (Ctrl+V there means "the next key
# literally"), writes what it receives to a file at once (no line buffering).
# It runs in a UTF-8 locale, as a user's does (the C locale has no key for "✓").
LC_ALL=C.UTF-8 xterm -title 'ostl paste target' -geometry 80x10+300+500 \
  -e sh -c "stty -icanon -echo min 1; exec cat >'$work/pasted'" >"$work/xterm.log" 2>&1 &
pids+=($!)
term_window() { xdotool search --onlyvisible --name '^ostl paste target$' 2>/dev/null | head -n1; }
term_shown() { [ -n "$(term_window)" ]; }
check "the terminal opens" within 300 term_shown
twid=$(term_window)
term_in_front() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$twid" ]; }
[ -n "$twid" ] && xdotool windowactivate "$twid" 2>/dev/null
check "... in front" within 100 term_in_front

gallery_window() { xdotool search --onlyvisible --name '^Ostrolune gallery$' 2>/dev/null | head -n1; }
gallery_has_keys() { [ -n "$gwid" ] && [ "$(xdotool getwindowfocus 2>/dev/null)" = "$gwid" ]; }
gallery_shown() { [ -n "$(gallery_window)" ]; }
gallery_hidden() { [ -z "$(gallery_window)" ]; }
xdotool key --clearmodifiers alt+v
check "the gallery key shows the gallery" within 300 gallery_shown
gwid=$(gallery_window)
# 1504 x 300 (94% of the screen), centred, its top 10 pixels below the screen's.
at_rest() {
  eval "$(xdotool getwindowgeometry --shell "$gwid" 2>/dev/null)"
  [ "$X" -eq 48 ] && [ "$Y" -eq 10 ] && [ "$WIDTH" -eq 1504 ] && [ "$HEIGHT" -eq 300 ]
}
check "... and it comes to rest at the top of the screen, centred" within 100 at_rest

# The Recent view (its switch in the header): the five copies, newest first: "after the secret",
# "from another owner", the picture, the files, the first text.
[ -n "$gwid" ] && xdotool mousemove --window "$gwid" 168 33 click 1
pixel() { "$convert" "$work/gallery.png" -format "%[hex:p{$1,$2}]" info: 2>/dev/null | cut -c1-6; }
# Cards are 184 px wide, 12 px apart, from 16 px in: a fifth card and no sixth, the picture's
# thumbnail in its red.
card_right_edge() { echo $((16 + $1 * 196 + 184 - 6)); }
recent_drawn() {
  import -window "$gwid" "$work/gallery.png" 2>/dev/null || return 1
  local red
  red=$(count_colour "$work/gallery.png" '#d04020' 6)
  [ "$(pixel "$(card_right_edge 4)" 120)" = FFFFFF ] && [ "$(pixel "$(card_right_edge 5)" 120)" != FFFFFF ] &&
    [ "${red:-0}" -gt 2000 ]
}
if [ -n "$gwid" ] && within 600 recent_drawn; then
  ok "the gallery's Recent view shows the five copies"
  [ -n "${OSTL_SCREENS:-}" ] && mkdir -p "$OSTL_SCREENS" && cp "$work/gallery.png" "$OSTL_SCREENS/gallery-desktop.png"
else
  not_ok "the gallery's Recent view shows the five copies"
fi

# The fifth card is the first text copied.
[ -n "$gwid" ] && xdotool mousemove --window "$gwid" $((16 + 4 * 196 + 92)) 150 click 1
pasted_is() { [ "$(cat "$work/pasted" 2>/dev/null)" = "$1" ]; }
check "a click on a card types it into the stock xterm in front" within 100 pasted_is 'copied text ✓'
pasted_is 'copied text ✓' || echo "  the terminal got: '$(cat "$work/pasted" 2>/dev/null)'"
check "... the gallery hides" within 100 gallery_hidden
check "... the pasted copy moves to the top of the history" newest_is 'text copied text ✓'
clipboard_is() { [ "$(timeout 5 xclip -o -selection clipboard 2>/dev/null)" = "$1" ]; }
check "... and is on the clipboard" clipboard_is 'copied text ✓'

# ---- xfce4-terminal, whose paste key is Ctrl+Shift+V ----
xfce4-terminal --disable-server -T 'ostl xfce target' --geometry 80x10+300+650 \
  -x sh -c "stty -icanon -echo min 1; exec cat >'$work/xfce-pasted'" >"$work/xfce.log" 2>&1 &
pids+=($!)
xfce_window() { xdotool search --onlyvisible --name '^ostl xfce target$' 2>/dev/null | head -n1; }
xfce_shown() { [ -n "$(xfce_window)" ] && [ -e "$work/xfce-pasted" ]; }
check "xfce4-terminal opens" within 300 xfce_shown
xwid=$(xfce_window)
xfce_in_front() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$xwid" ]; }
[ -n "$xwid" ] && xdotool windowactivate "$xwid" 2>/dev/null
check "... in front" within 100 xfce_in_front
xfce_pasted_is() { [ "$(cat "$work/xfce-pasted" 2>/dev/null)" = "$1" ]; }
opened_before=$(gallery_page "performance.getEntriesByName('gallery-open').length" 30)
xdotool key --clearmodifiers alt+v
check "the gallery opens over it" within 300 gallery_shown
gwid=$(gallery_window)
check "... and comes to rest" within 100 at_rest
# The newest card is the copy just pasted into xterm, once the page has taken this opening.
first_card_drawn() {
  [ "$(gallery_page "new Promise((done) => {
    const ready = () => performance.getEntriesByName('gallery-open').length > ${opened_before:-0} &&
      document.querySelectorAll('.card.recent')[0]?.textContent.includes('copied text');
    const look = () => ready() ? requestAnimationFrame(() => requestAnimationFrame(() => done(true))) : setTimeout(look, 20);
    look();
  })" 30)" = true ]
}
check "... and has drawn the newest copy first" first_card_drawn
# The user's first click on the gallery gives it the keyboard; Enter pastes the chosen card (the
# first, on opening) as its click does (the pointer over a card shows its buttons there).
[ -n "$gwid" ] && xdotool mousemove --window "$gwid" 168 33 click 1
check "... and a click on it gives it the keyboard" within 100 gallery_has_keys
xdotool key Return
check "Enter on the first card pastes it into xfce4-terminal" within 100 xfce_pasted_is 'copied text ✓'
xfce_pasted_is 'copied text ✓' || echo "  xfce4-terminal got: '$(cat "$work/xfce-pasted" 2>/dev/null)'," \
  "the gallery says: $(gallery_page "document.getElementById('toast').textContent + ' / ' + document.activeElement?.className" 10)"
check "... the gallery hides" within 100 gallery_hidden

# ---- the paste stack: three copies chosen in the gallery, pasted one per key press ----
for t in 'stack one' 'stack two' 'stack three'; do
  printf '%s' "$t" | xclip -selection clipboard
  within 100 newest_is "text $t" || not_ok "the copy '$t' shows in the history"
done
opened_before=$(gallery_page "performance.getEntriesByName('gallery-open').length" 30)
xdotool key --clearmodifiers alt+v
check "the gallery opens again" within 300 gallery_shown
gwid=$(gallery_window)
check "... and comes to rest" within 100 at_rest
# The Recent view is still chosen: cards 1 to 3 are "stack three", "stack two", "stack one".
# Ctrl+S on each from the third back to the first stacks them in the order one, two, three;
# Ctrl+Enter starts the stack and hides the gallery. (A click on the Recent switch gives the
# gallery the keyboard, as the user's first click would.)
[ -n "$gwid" ] && xdotool mousemove --window "$gwid" 168 33 click 1
# Keys sent before the click has moved the keyboard there would go to the terminal.
gallery_has_keys() { [ -n "$gwid" ] && [ "$(xdotool getwindowfocus 2>/dev/null)" = "$gwid" ]; }
check "... and the click gives it the keyboard" within 100 gallery_has_keys
# Keys the page takes before it has handled this opening (which chooses the first card again)
# or drawn the three new copies would choose other cards: wait until it has done both.
page_ready_for_keys() {
  [ "$(gallery_page "new Promise((done) => {
    const ready = () => performance.getEntriesByName('gallery-open').length > ${opened_before:-0} &&
      document.hasFocus() &&
      ['stack three', 'stack two', 'stack one'].every((t, i) => document.querySelectorAll('.card.recent')[i]?.textContent.includes(t));
    const look = () => ready() ? requestAnimationFrame(() => requestAnimationFrame(() => done(true))) : setTimeout(look, 20);
    look();
  })" 30)" = true ]
}
check "... and the page has taken the opening and drawn the new copies" page_ready_for_keys
xdotool key --delay 60 Right Right ctrl+s Left ctrl+s Left ctrl+s ctrl+Return
check "Ctrl+Enter starts the stack and hides the gallery" within 100 gallery_hidden
notice() { grep -qF -- "$1" "$work/notices" 2>/dev/null; }
check "... with its notice" within 100 notice 'Paste stack ready: press Alt+Shift+V to paste each of the 3 items in turn.'
[ -n "$xwid" ] && xdotool windowactivate "$xwid" 2>/dev/null
check "xfce4-terminal is in front again" within 100 xfce_in_front
pasted_before=$(cat "$work/xfce-pasted" 2>/dev/null)
pasted_now() { [ "$(cat "$work/xfce-pasted" 2>/dev/null)" = "$pasted_before$1" ]; }
sent=""
for t in 'stack one' 'stack two' 'stack three'; do
  sent="$sent$t"
  xdotool key --clearmodifiers alt+shift+v
  check "Alt+Shift+V pastes '$t' into xfce4-terminal (its Ctrl+Shift+V)" within 100 pasted_now "$sent"
done
pasted_now "$sent" || echo "  the terminal got: '$(cat "$work/xfce-pasted" 2>/dev/null)'"
check "the last paste says the stack is finished" within 100 notice 'Paste stack finished.'
# The key is free again: the terminal gets it as any key, Alt as an escape.
xdotool key --clearmodifiers alt+shift+v
check "... and Alt+Shift+V reaches the terminal again" within 100 pasted_now "$sent"$'\e'V
check "stack pastes add nothing to the history" newest_is 'text stack three'

# ---- dragging cards out of the gallery onto other programs ----
# Stand-in drop targets: "utf8" asks for text as most programs do (text/plain;charset=utf-8
# first), "x11" knows only UTF8_STRING, as older X programs.
start_drop_target() {
  local name=$1 x=$2 y=$3
  shift 3
  /usr/bin/python3 "$(dirname "$0")/drop_target.py" "ostl drop $name" "$work/dropped-$name" "$work/over-$name" \
    "$x" "$y" "$@" >"$work/drop-$name.log" 2>&1 &
  pids+=($!)
}
start_drop_target utf8 700 600
start_drop_target x11 1150 600 UTF8_STRING
drop_window() { xdotool search --onlyvisible --name "^ostl drop $1\$" 2>/dev/null | head -n1; }
drop_shown() { [ -n "$(drop_window "$1")" ]; }
drops_shown() { drop_shown utf8 && drop_shown x11; }
check "the drop targets open" within 300 drops_shown
# A text with lines, a tab, a quote, letters beyond ASCII and a blank at the end, then the file
# list again: the first card is the files, the second the text.
dragged_text=$(printf 'two lines\n\tand "café" ✓ ')
printf '%s' "$dragged_text" | xclip -selection clipboard
check "the text to drag is a copy" within 100 newest_is "text two lines\\n	and \"café\" ✓ "
printf 'file://%s/a.txt\r\nfile://%s/b%%20c.txt\r\n' "$work/files" "$work/files" |
  xclip -selection clipboard -t text/uri-list
check "the file list is the newest copy again" within 100 newest_is "files $work/files/a.txt|$work/files/b c.txt"
# The gallery shown and at rest, opened again when a drag has let it slide away.
settled() { gallery_hidden || at_rest; }
gallery_at_rest() {
  within 100 settled
  if gallery_hidden; then
    xdotool key --clearmodifiers alt+v
    within 300 gallery_shown || return 1
  fi
  gwid=$(gallery_window)
  within 100 at_rest
}
# A drag of card $1 (from 0) onto drop target $2: press, move there, and let go once the target
# has seen the drag over it.
drag_card() {
  local x=$((16 + $1 * 196 + 92)) y=150 side=0 target=$2
  gallery_at_rest || echo "  the gallery is not at rest for the drag"
  eval "$(xdotool getwindowgeometry --shell "$(drop_window "$target")" 2>/dev/null)"
  local tx=$((X + WIDTH / 2)) ty=$((Y + HEIGHT / 2))
  over_target() {
    side=$((1 - side))
    xdotool mousemove $((tx + side)) "$ty"
    [ -s "$work/over-$target" ]
  }
  rm -f "$work/over-$target"
  xdotool mousemove --window "$gwid" "$x" "$y" mousedown 1
  for step in 1 2 3 4 5 6 7 8; do
    xdotool mousemove --window "$gwid" $((x + 4 * step)) $((y + 4 * step))
  done
  within 100 over_target || echo "  drop target $target saw no drag over it"
  xdotool mouseup 1
}
dropped_is() { [ "$(tail -n1 "$work/dropped-$1" 2>/dev/null)" = "$2" ]; }
text_hex=$(printf '%s' "$dragged_text" | od -An -tx1 -v | tr -d ' \n')
# card, drop target, what the target receives, the check's name
while IFS='|' read -r card target want name; do
  drag_card "$card" "$target"
  check "$name" within 100 dropped_is "$target" "$want"
done <<CASES
0|utf8|uris file://$work/files/a.txt file://$work/files/b%20c.txt|a file card drags its files as a text/uri-list
1|utf8|text text/plain;charset=utf-8 $text_hex|a text card drags its text, byte for byte, as text/plain;charset=utf-8
1|x11|text UTF8_STRING $text_hex|... and as UTF8_STRING to a program that knows only that
CASES
for target in utf8 x11; do
  [ -s "$work/dropped-$target" ] && sed "s/^/  dropped on $target: /" "$work/dropped-$target"
done

end_checks "$app" "clipboard desktop"
