#!/usr/bin/env bash
# The clipboard history on a Wayland session, the compositor nested on a private Xvfb
# (nested.sh): copies made by Wayland programs while no X11 window has ever had the focus reach
# the history (a text within a second, a picture, a file list), a password manager's copy doesn't,
# the history doesn't name the window in front for a Wayland program's copy, and a history item
# pasted through the page server, and each press of a paste stack, lands in the Wayland window in
# front: through the virtual keyboard on sway, the remote desktop portal on GNOME (a stand-in here,
# which keeps its permission by restore token across a restart), else a notice asks for Ctrl+V.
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
offered = sorted({"zwlr_data_control_manager_v1", "ext_data_control_manager_v1"} & set(names))
print(" ".join(offered))
sys.exit(0 if offered else 1)
PY
then data_control=yes; fi >"$work/data-control"
echo "# $kind: data-control offered: $data_control $(cat "$work/data-control")"

# The closing line "# row: | kind | watch | exclude | write | paste | paste stack |" says, per
# column, the route taken and what was measured, "FAILED" where a check of that column failed
# (wayland-table.sh gathers the rows of the four compositors). `column_from` notes the count of
# failures where a column's checks begin, `cell` fills the column.
declare -A cells
column_from() { column_failed_before=$failed; }
cell() {
  local text=$2
  [ "$failed" -gt "${column_failed_before:-0}" ] && text="FAILED: $text"
  cells[$1]=$text
}
if [ "$data_control" = yes ]; then clipboard_route="data-control ($(cat "$work/data-control"))"
else clipboard_route="XWayland's clipboard"; fi

/usr/bin/python3 "$desktop_dir/notices.py" "$work/notices" >"$work/notices.log" 2>&1 &
pids+=($!)
notices_ready() { grep -qx ready "$work/notices.log" 2>/dev/null; }
within 100 notices_ready || echo "  the stand-in notification service did not start"
# The remote desktop portal, started by the bus with the session's display as a desktop session's
# start gives it. On mutter a stand-in (GNOME's own portal isn't installed here) that grants the
# keyboard the first time and presses its keys on the outer server, as GNOME's hands them to
# mutter; elsewhere the machine's own portal, whatever it answers.
gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.UpdateActivationEnvironment \
  "{'WAYLAND_DISPLAY': '$WAYLAND_DISPLAY', 'DISPLAY': '$DISPLAY', 'XAUTHORITY': '${XAUTHORITY:-}',
    'XDG_SESSION_TYPE': 'wayland', 'XDG_CURRENT_DESKTOP': '$XDG_CURRENT_DESKTOP', 'XDG_RUNTIME_DIR': '$XDG_RUNTIME_DIR'}" >/dev/null
if [ "$kind" = mutter ]; then
  /usr/bin/python3 "$desktop_dir/remote_desktop_portal.py" "$work/portal.log" >"$work/portal.out" 2>&1 &
  pids+=($!)
  portal_ready() { grep -qx ready "$work/portal.out" 2>/dev/null; }
  check "the stand-in remote desktop portal starts" within 100 portal_ready
fi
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
    seen_ms+=("$elapsed ms")
  else
    not_ok "$name"
    history_lines | head -n3 | sed 's/^/  history: /'
  fi
}
# The times are taken with grep on the history file (a reader that starts in no time), the
# records then checked whole.
in_file() { grep -qF -- "$1" "$history" 2>/dev/null; }
column_from
seen_ms=()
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
# Settings' excluded-programs row says that it applies to X11 programs only here.
main_page() { python3 "$desktop_dir/page_eval.py" "$inspector_port" index.html "$1" "${2:-30}"; }
scope=$(main_page "fetch('/ipc/settings_get', {method: 'POST', body: '{}', headers: {'Content-Type': 'application/json',
  'X-Ostrolune-Key': window.__OSTL_KEY__, 'X-Ostrolune-Window': 'main'}}).then((r) => r.json())
  .then((s) => s.excludedAppsScoped + ' ' + document.getElementById('set-excluded-scope').textContent)" 60)
check "Settings says the excluded programs are X11 programs only" \
  test "$scope" = "\"true On this desktop this applies to X11 programs only: a Wayland program's copies don't say which program made them.\""
if [ "$kind" = weston ]; then
  cell watch "$clipboard_route: wl-copy text seen after ${seen_ms[0]:-?}; picture and file list never reach XWayland"
else
  cell watch "$clipboard_route: wl-copy text after ${seen_ms[0]:-?}, PNG after ${seen_ms[1]:-?}, file list after ${seen_ms[2]:-?}"
fi
cell exclude "x-kde-passwordManagerHint=secret asked for and the copy skipped$([ "$data_control" = yes ] || echo ' (an X11 owner: no Wayland client may copy unfocused here)'); source \"Wayland program\"; Settings: X11 programs only"

# ---- pasting a history item into the Wayland window in front ----
# A text item of the history pasted through the page server, as a click on its gallery card
# pastes it; prints the answer's status.
paste_item() {
  local id
  id=$(python3 -c "import json,sys; print(next(i['id'] for i in json.load(open(sys.argv[1])) if i['kind']=='text' and i['text']==sys.argv[2]))" "$history" "$1" 2>/dev/null)
  page "fetch('/ipc/clip_paste', {method: 'POST', headers: {'X-Ostrolune-Key': window.__OSTL_KEY__,
    'X-Ostrolune-Window': 'gallery'}, body: JSON.stringify({id: ${id:-0}})}).then((r) => r.status)"
}
# A paste stack of the text items $@, started as the gallery's Ctrl+Enter starts it; prints the status.
stack_start() {
  local ids
  ids=$(python3 -c "import json,sys; h=json.load(open(sys.argv[1])); print(','.join(str(next(i['id'] for i in h if i['kind']=='text' and i['text']==t)) for t in sys.argv[2:]))" "$history" "$@" 2>/dev/null)
  page "fetch('/ipc/clip_stack_start', {method: 'POST', headers: {'X-Ostrolune-Key': window.__OSTL_KEY__,
    'X-Ostrolune-Window': 'gallery'}, body: JSON.stringify({ids: [${ids:-0}]})}).then((r) => r.status)"
}
# One press of the stack's key: the command the desktop's binding of Alt+Shift+V runs (Settings
# gives the line), run as the binding would run it.
stack_press() { timeout 60 "$build/ostrolune" --paste-stack >>"$work/press.log" 2>&1; }
wayland_clipboard_is() { [ "$(timeout 5 wl-paste -n 2>/dev/null)" = "$1" ]; }
notice() { grep -qF -- "$1" "$work/notices" 2>/dev/null; }
portal_said() { grep -qxF -- "$1" "$work/portal.log" 2>/dev/null; }
# What the field and the portal saw, when a paste through the portal didn't land as it should.
field_and_keys() { echo "#   the field holds '$(cat "$work/field" 2>/dev/null)'; the portal's last keys: $(grep '^key ' "$work/portal.log" 2>/dev/null | tail -n 8 | tr '\n' ' ')"; }
show_routes() { sed -n 's/^input: /#   input: /p' "$work/app.log"; }
# A GTK 3 text field on Wayland (paste_target.py): its text in $work/field, its focus in field.out.
open_field() {
  /usr/bin/python3 "$desktop_dir/paste_target.py" "$work/field" >"$work/field.out" 2>"$work/field.log" &
  pids+=($!)
}
field_is() { [ "$(cat "$work/field" 2>/dev/null)" = "$1" ]; }

if [ "$kind" = mutter ]; then
  # GNOME tells its clients nothing of the window in front: the keys are Ctrl+V, which a text
  # field of a Wayland program takes.
  open_field
  # mutter gives a new window the keyboard once it is clicked (it places it centred).
  field_focused() {
    nested_pointer $((nested_width / 2)) $((nested_height / 2)) && nested_click
    grep -qx focused "$work/field.out" 2>/dev/null
  }
  check "a Wayland text field opens and has the keyboard" within 100 field_focused
  column_from
  check "clip_paste answers through the page server" test "$(paste_item "copied in Wayland $kind")" = 200
  write_failed=$((failed - column_failed_before))
  column_from
  check "... the user is asked for the remote desktop once" within 100 portal_said 'start asked'
  check "... asked for a keyboard kept until revoked" portal_said 'select - persist=2'
  check "... and the portal's keys paste it into the field" within 300 field_is "copied in Wayland $kind"
  field_is "copied in Wayland $kind" || field_and_keys
  # Read back only now: without data-control wl-paste takes the keyboard for a moment, and keys
  # pressed meanwhile would go to it instead of the field.
  paste_failed_before=$column_failed_before
  column_failed_before=$((failed - write_failed))
  check "... the item is on the Wayland clipboard" within 50 wayland_clipboard_is "copied in Wayland $kind"
  cell write "$clipboard_route, read back with wl-paste"
  column_failed_before=$paste_failed_before
  has_focus() { [ "$(tail -n 1 "$work/field.out" 2>/dev/null)" = focused ]; }
  check "... and the field has the keyboard again" within 100 has_focus
  token_is() { [ "$(cat "$data/remote-desktop.token" 2>/dev/null)" = "$1" ]; }
  check "... the portal's restore token is kept in the program's folder" within 50 token_is ostl-test-token-1
  show_routes
  # A second run opens its session with the kept token: the user isn't asked again.
  kill -TERM "$app"
  wait "$app"
  runs=$(grep -c 'started' "$data/ostrolune.log")
  WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:$inspector_port" ${OSTL_PROGRAM_ENV:-} "$build/ostrolune" --hidden >>"$work/app.log" 2>&1 &
  app=$!
  pids+=($app)
  started_again() { [ "$(grep -c 'started' "$data/ostrolune.log")" -gt "$runs" ]; }
  check "the program starts again" within 600 started_again
  check "... and its gallery page is up" within 300 page_up
  check "a paste after the restart answers" test "$(paste_item "after the secret")" = 200
  check "... the session opens with the kept token" within 100 portal_said 'select ostl-test-token-1 persist=2'
  check "... without asking the user" within 50 portal_said 'start restored'
  check "... and the text lands in the field" within 300 field_is "copied in Wayland ${kind}after the secret"
  field_is "copied in Wayland ${kind}after the secret" || field_and_keys
  check "... the new token replaces the old" within 50 token_is ostl-test-token-2
  check "... one question in the two runs" test "$(grep -c '^start asked$' "$work/portal.log")" = 1
  cell paste "remote desktop portal (a stand-in for GNOME's), Ctrl+V into a GTK field: pasted; asked once, restore token kept and used after a restart"
  column_from
  # The paste stack: each press pastes its item into the field through the same session.
  check "a paste stack of two items starts" test "$(stack_start "after the secret" "copied in Wayland $kind")" = 200
  check "... with its notice" within 100 notice 'Paste stack ready: press Alt+Shift+V to paste each of the 2 items in turn.'
  before=$(cat "$work/field")
  stack_press
  check "the first press pastes the first item into the field" within 300 field_is "${before}after the secret"
  stack_press
  check "the second press pastes the second" within 300 field_is "${before}after the secretcopied in Wayland $kind"
  check "... and says the stack is finished" within 100 notice 'Paste stack finished.'
  check "... still one question" test "$(grep -c '^start asked$' "$work/portal.log")" = 1
  cell stack "the portal's session: 2 items pasted in turn into the field, then \"Paste stack finished.\""
else
  # foot with its own app id (the program knows its paste keys by it); weston-terminal on KWin,
  # where foot 1.13 dies on an output with no physical size.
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
  # The keyboard reaches it: a key typed on the outer server arrives (the first ones right after
  # the window opens may come before it has the keyboard, so one is typed at each try).
  key_arrived() {
    nested_key x
    sleep 0.1
    [ -s "$capture" ]
  }
  check "... and has the keyboard" within 100 key_arrived
  typed_before=$(cat "$capture" 2>/dev/null)
  column_from
  check "clip_paste answers through the page server" test "$(paste_item "copied in Wayland $kind")" = 200
  check "... the item is on the Wayland clipboard" within 50 wayland_clipboard_is "copied in Wayland $kind"
  cell write "$clipboard_route, read back with wl-paste"
  column_from
  typed_is() { [ "$(cat "$capture" 2>/dev/null)" = "$1" ]; }
  if [ "$kind" = sway ]; then
    # The virtual keyboard presses foot's own paste keys.
    check "... and at the terminal's prompt" within 50 typed_is "${typed_before}copied in Wayland $kind"
    cell paste "virtual keyboard (zwp_virtual_keyboard_v1), foot's Ctrl+Shift+V: the text at foot's prompt"
    column_from
    # The paste stack: each press pastes its item at the prompt with foot's paste keys.
    check "a paste stack of two items starts" test "$(stack_start "after the secret" "copied in Wayland $kind")" = 200
    check "... with its notice" within 100 notice 'Paste stack ready: press Alt+Shift+V to paste each of the 2 items in turn.'
    before=$(cat "$capture")
    stack_press
    check "the first press pastes the first item at the prompt" within 100 typed_is "${before}after the secret"
    stack_press
    check "the second press pastes the second" within 100 typed_is "${before}after the secretcopied in Wayland $kind"
    check "... and says the stack is finished" within 100 notice 'Paste stack finished.'
    cell stack "virtual keyboard: 2 items at foot's prompt in turn, then \"Paste stack finished.\""
    # A GTK 3 program on Wayland takes the virtual keyboard's Ctrl+V as well (sway gives the new
    # window the keyboard).
    open_field
    field_focused() { grep -qx focused "$work/field.out" 2>/dev/null; }
    check "a GTK 3 text field opens on Wayland and has the keyboard" within 100 field_focused
    check "clip_paste answers for it" test "$(paste_item "copied in Wayland $kind")" = 200
    check "... and the virtual keyboard's Ctrl+V pastes it into the field" within 100 field_is "copied in Wayland $kind"
  else
    # No virtual keyboard here, and the desktop's remote desktop portal gives none (as measured:
    # KDE's portal 5.27 opens no session where KWin offers no screen casting, and no portal
    # serves weston): the copy waits for the user's keys.
    check "... the remote desktop portal was looked for" within 100 grep -q 'remote desktop portal' "$work/app.log"
    check "... and a notice asks for the user's own paste" within 100 notice 'Copied — press Ctrl+V to paste'
    nothing_pasted() { ! grep -qF "copied in Wayland" "$capture"; }
    check "... nothing was typed into the terminal" nothing_pasted
    portal_answer=$(sed -n 's/^input: \(.*remote desktop portal.*\)/\1/p' "$work/app.log" | tail -n1)
    cell paste "no virtual keyboard; ${portal_answer%%;*}: notice \"Copied — press Ctrl+V to paste\", nothing typed"
    column_from
    # A paste stack's press does the same: its item on the clipboard, and the notice again.
    notices_before=$(grep -c 'press Ctrl+V to paste' "$work/notices")
    check "a paste stack of one item starts" test "$(stack_start "after the secret")" = 200
    stack_press
    check "... its press puts the item on the Wayland clipboard" within 50 wayland_clipboard_is "after the secret"
    more_notices() { [ "$(grep -c 'press Ctrl+V to paste' "$work/notices")" -gt "$notices_before" ]; }
    check "... with the notice to paste it" within 100 more_notices
    check "... and says the stack is finished" within 100 notice 'Paste stack finished.'
    check "... still nothing typed into the terminal" nothing_pasted
    cell stack "as the paste: the item on the clipboard, the notice, then \"Paste stack finished.\""
  fi
  [ "$failed" -eq 0 ] || echo "  the terminal got: '$(cat "$capture")'"
  show_routes
fi

echo "# row: | $kind | ${cells[watch]:-not run} | ${cells[exclude]:-not run} | ${cells[write]:-not run} | ${cells[paste]:-not run} | ${cells[stack]:-not run} |"
end_checks "$app" "clipboard on $kind"
