#!/usr/bin/env bash
# The clipboard history on a Wayland session, the compositor nested on a private Xvfb
# (nested.sh): copies made by Wayland programs while no X11 window has ever had the focus reach
# the history (a text within a second, a picture, a file list), a password manager's copy doesn't,
# the history doesn't name the window in front for a Wayland program's copy, and a history item
# pasted through the page server lands at the prompt of the Wayland terminal in front.
# What each compositor gives differs (data-control on sway and KWin; XWayland's clipboard on
# mutter and weston): each case says what it expects there, as measured.
# Usage: tests/desktop/clipboard-wayland.sh <build-dir> <sway|kwin|mutter|weston>   (77: skipped)
set -uo pipefail

build=$(cd "${1:?usage: clipboard-wayland.sh <build-dir> <compositor>}" && pwd)
kind=${2:?usage: clipboard-wayland.sh <build-dir> <compositor>}
test_name="clipboard on $kind"
source "$(cd "$(dirname "$0")" && pwd)/lib.sh"
source "$desktop_dir/nested.sh"
need_tools wl-copy wl-paste python3 dbus-run-session xdotool xprop
[ -x "$build/ostrolune" ] && [ -x "$build/wl_owner" ] && [ -x "$build/clip_owner" ] ||
  skip "ostrolune, wl_owner or clip_owner is not built"
on_own_session_bus OSTL_CLIPWL_SESSION "$0" "$@"
make_work_folder
use_own_home
start_nested "$kind"

history="$data/clipboard/history.json"
# One line per item: "text <text> (<source>)", "files <path>|...", "image <w>x<h>".
history_lines() {
  python3 - "$history" <<'PY' 2>/dev/null
import json, sys
for item in json.load(open(sys.argv[1])):
    kind = item["kind"]
    if kind == "text":
        print("text", item["text"], f"({item.get('source') or ''})")
    elif kind == "files":
        print("files", "|".join(item["files"]))
    else:
        print("image {}x{}".format(*item["size"]))
PY
}
newest_is() { [ "$(history_lines | head -n1)" = "$1" ]; }
in_history() { history_lines | grep -qxF -- "$1"; }
not_in_history() { ! history_lines | grep -qF -- "$1"; }
started() { grep -q 'started' "$data/ostrolune.log" 2>/dev/null; }

# What each compositor offers (data-control on wlroots and KWin), as the program will see it.
data_control=no
if python3 - <<'PY'
import os, socket, struct, sys
# The registry's globals, read off the wire: get_registry, then a sync's done ends the list.
s = socket.socket(socket.AF_UNIX)
s.connect(os.environ["WAYLAND_DISPLAY"])
s.sendall(struct.pack("<IHHI", 1, 1, 12, 2) + struct.pack("<IHHI", 1, 0, 12, 3))
buf, names = b"", []
while True:
    while len(buf) < 8:
        buf += s.recv(4096)
    obj, op, size = struct.unpack("<IHH", buf[:8])
    while len(buf) < size:
        buf += s.recv(4096)
    msg, buf = buf[:size], buf[size:]
    if obj == 3:
        break
    if obj == 2 and op == 0:
        n = struct.unpack("<I", msg[12:16])[0]
        names.append(msg[16:16 + n - 1].decode())
sys.exit(0 if {"zwlr_data_control_manager_v1", "ext_data_control_manager_v1"} & set(names) else 1)
PY
then data_control=yes; fi
echo "# $kind: data-control offered: $data_control"

/usr/bin/python3 "$desktop_dir/notices.py" "$work/notices" >"$work/notices.log" 2>&1 &
pids+=($!)
notices_ready() { grep -qx ready "$work/notices.log" 2>/dev/null; }
within 100 notices_ready || echo "  the stand-in notification service did not start"
inspector_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
page() { python3 "$desktop_dir/page_eval.py" "$inspector_port" gallery.html "$1" "${2:-30}"; }
WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:$inspector_port" ${OSTL_PROGRAM_ENV:-} "$build/ostrolune" --hidden >"$work/app.log" 2>&1 &
app=$!
pids+=($app)
check "the program starts" within 600 started
# The gallery page answers (its channel to the back end is what the pastes below go through).
page_up() { [ "$(page 'typeof window.__OSTL_KEY__' 10)" = '"string"' ]; }
check "... and its gallery page is up" within 300 page_up

# ---- copies made by Wayland programs, no X11 window ever focused ----
x_focus_none() {
  local active
  active=$(xprop -root _NET_ACTIVE_WINDOW 2>/dev/null | sed -n 's/.*# \(0x[0-9a-f]*\).*/\1/p')
  [ -z "$active" ] || [ "$active" = 0x0 ]
}
if [ "$kind" = weston ]; then
  # weston 10 gives the X focus to one of the program's own windows as it maps them (measured).
  echo "# weston, X focus at start: $(xprop -root _NET_ACTIVE_WINDOW 2>/dev/null)"
else
  check "no X11 window has the focus" x_focus_none
fi

# Checks that the copy made by "$2..." reaches the history (the check's command is $1), and
# prints how long it took.
timed() {
  local name=$1 started elapsed
  shift
  started=$(date +%s%N)
  if within 50 "$@"; then
    elapsed=$((($(date +%s%N) - started) / 1000000))
    ok "$name"
    echo "#   seen after $elapsed ms"
  else
    not_ok "$name"
    history_lines | head -n3 | sed 's/^/  history: /'
  fi
}
# The times are taken with grep on the history file (a reader that starts in no time), the
# records then checked whole.
in_file() { grep -qF -- "$1" "$history" 2>/dev/null; }
printf 'copied in Wayland %s' "$kind" | wl-copy
timed "a text copied with wl-copy is in the history" in_file "copied in Wayland $kind"
check "... its program not named" in_history "text copied in Wayland $kind (Wayland program)"

"$convert" -size 40x30 xc:'#d04020' "$work/red.png"
mkdir -p "$work/files"
printf 'a' >"$work/files/a.txt"
printf 'b' >"$work/files/b c.txt"
copy_picture() { wl-copy --type image/png <"$work/red.png"; }
copy_files() {
  printf 'file://%s/a.txt\r\nfile://%s/b%%20c.txt\r\n' "$work/files" "$work/files" | wl-copy --type text/uri-list
}
if [ "$kind" = weston ]; then
  # weston 10's XWayland passes text only (its window manager hands X programs no other type).
  copy_picture
  copy_files
  printf 'text after them' | wl-copy
  check "a text copied after a picture and a file list is in the history" within 50 in_file 'text after them'
  check "... while the picture and the file list never were" not_in_history 'image 40x30'
else
  copy_picture
  timed "a PNG copied with wl-copy (image/png) is in the history" in_file '"size":[40,30]'
  check "... as a 40 x 30 picture" newest_is "image 40x30"
  copy_files
  timed "a file list copied with wl-copy (text/uri-list) is in the history" in_file "$work/files/b c.txt"
  check "... as its two files" newest_is "files $work/files/a.txt|$work/files/b c.txt"
fi

# A password manager's copy: the text with the hint beside it.
owner_says() { grep -qxF "$2" "$1" 2>/dev/null; }
if [ "$data_control" = yes ]; then
  "$build/wl_owner" 'text/plain;charset=utf-8=hunter2 wayland' x-kde-passwordManagerHint=secret >"$work/owner.out" 2>&1 &
  pids+=($!)
  within 100 owner_says "$work/owner.out" owned
  check "the program looks at a Wayland password manager's copy" \
    within 100 owner_says "$work/owner.out" 'asked x-kde-passwordManagerHint'
else
  # No client may take the Wayland clipboard without the focus here: the password manager is an
  # X11 program, as a Wayland one's copy reaches the program only through XWayland too.
  "$build/clip_owner" UTF8_STRING='hunter2 wayland' x-kde-passwordManagerHint=secret >"$work/owner.out" 2>&1 &
  pids+=($!)
  within 100 owner_says "$work/owner.out" owned
  check "the program looks at a password manager's copy" \
    within 100 owner_says "$work/owner.out" 'asked x-kde-passwordManagerHint'
fi
printf 'after the secret' | wl-copy
check "the next copy is in the history" within 50 in_history "text after the secret (Wayland program)"
check "... while the password manager's copy never is" not_in_history 'hunter2'

# ---- pasting a history item into the Wayland terminal in front ----
capture="$work/typed"
shell="$work/capture-shell"
printf '%s\n' '#!/bin/sh' 'stty -icanon -echo min 1 time 0' ": >'$capture'" ": >'$capture.ready'" \
  "exec cat >>'$capture'" >"$shell"
chmod 755 "$shell"
if [ "$kind" = kwin ]; then
  need_tools weston-terminal
  env -u DISPLAY weston-terminal --shell="$shell" >"$work/terminal.log" 2>&1 &
else
  need_tools foot
  env -u DISPLAY foot "$shell" >"$work/terminal.log" 2>&1 &
fi
pids+=($!)
terminal_ready() { [ -e "$capture.ready" ]; }
check "a Wayland terminal opens" within 300 terminal_ready
[ "$kind" = mutter ] && nested_pointer $((nested_width / 2)) $((nested_height / 2)) && nested_click
# The keyboard reaches it: a key typed on the outer server arrives (the first ones right after
# the window opens may come before it has the keyboard, so one is typed at each try).
key_arrived() {
  nested_key x
  sleep 0.1
  [ -s "$capture" ]
}
check "... and has the keyboard" within 100 key_arrived
typed_before=$(cat "$capture" 2>/dev/null)

pasted_id=$(python3 -c "import json,sys; print(next(i['id'] for i in json.load(open(sys.argv[1])) if i['kind']=='text' and i['text']=='copied in Wayland $kind'))" "$history" 2>/dev/null)
answer=$(page "fetch('/ipc/clip_paste', {method: 'POST', headers: {'X-Ostrolune-Key': window.__OSTL_KEY__,
  'X-Ostrolune-Window': 'gallery'}, body: JSON.stringify({id: ${pasted_id:-0}})}).then((r) => r.status)")
check "clip_paste answers through the page server" test "$answer" = 200
wayland_clipboard_is() { [ "$(timeout 5 wl-paste -n 2>/dev/null)" = "$1" ]; }
check "... the item is on the Wayland clipboard" within 50 wayland_clipboard_is "copied in Wayland $kind"
typed_is() { [ "$(cat "$capture" 2>/dev/null)" = "$1" ]; }
notice() { grep -qF -- "$1" "$work/notices" 2>/dev/null; }
case "$kind" in
  sway)
    # The virtual keyboard presses foot's own paste keys.
    check "... and at the terminal's prompt" within 50 typed_is "${typed_before}copied in Wayland $kind"
    ;;
  *)
    # No program may type into a Wayland window here: the copy waits for the user's keys.
    check "... and a notice asks for the user's own paste" within 50 notice 'Copied — press Ctrl+V to paste'
    nothing_pasted() { ! grep -qF "copied in Wayland" "$capture"; }
    check "... nothing was typed into the terminal" nothing_pasted
    ;;
esac
typed_is "${typed_before}copied in Wayland $kind" || ! grep -qF "copied in Wayland" "$capture" || echo "  the terminal got: '$(cat "$capture")'"

end_checks "$app" "clipboard on $kind"
