#!/usr/bin/env bash
# The file search on a real X server, over an index of a million entries: the search key opens
# the search window, and how soon its hits are drawn is timed from the key (first and later
# opening); typing a few letters shows the file that holds them, Enter opens it through the
# opener (a stand-in xdg-open first on the program's PATH records what it was given), and
# Shift+Enter has the file manager on the session bus (a stand-in that records its calls) show it
# selected.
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

# The index as a build of a large home leaves it: these files (the newest) and a million made-up
# entries below a folder that isn't there. Its build time is now, so the opening rebuilds nothing.
entries=1000000
python3 - "$data/search-index.txt" "$HOME" "$entries" "$HOME/Documents" "$HOME/Pictures" "$wanted" \
  "$HOME/Documents/budget.txt" "$HOME/Pictures/beach.jpg" <<'PY'
import os, random, sys, time
out, home, n, real = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
now = int(time.time())
rng = random.Random(7)
words = ("report budget photo holiday invoice notes draft final project meeting summary plan design scan letter "
         "music video backup contract review travel family school work receipt 2021 2022 2023 2024 beach garden "
         "recipe taxes resume slides chapter").split()
exts = "pdf docx xlsx jpg png txt md mp3 mp4 csv pptx heic zip json html js cpp py odt wav".split()
def name():
    s = rng.choice(" -_").join(rng.choice(words) for _ in range(rng.randint(1, 3)))
    return f"{s} {rng.randint(0, 999)}" if rng.random() < 0.3 else s
age = lambda: now - rng.randint(2 * 86400, 3 * 365 * 86400)
# The lines of the file: a folder line ("p", three TABs, the folder), then its entries by name.
lines = [str(now)]
for p in real:
    st, (folder, base) = os.stat(p), p.rsplit("/", 1)
    kind, size = ("d", 0) if os.path.isdir(p) else ("f", st.st_size)
    lines += [f"p\t\t\t{folder}/", f"{kind}\t{int(st.st_mtime)}\t{size}\t{base}"]
folders, kids = [home + "/Archive"], {}
while len(folders) < n // 13:
    parent = rng.randrange(len(folders))
    kids.setdefault(parent, []).append(len(folders))
    folders.append(f"{folders[parent]}/{name()}")
files = [f"f\t{age()}\t{rng.randint(0, 50_000_000)}\t{name()}.{rng.choice(exts)}" for _ in range(50000)]
each, more = divmod(n - len(folders), len(folders))
lines += [f"p\t\t\t{home}/", f"d\t{age()}\t0\tArchive"]
for i, f in enumerate(folders):
    lines.append(f"p\t\t\t{f}/")
    lines += [f"d\t{age()}\t0\t{folders[k].rsplit('/', 1)[1]}" for k in kids.get(i, ())]
    lines += rng.choices(files, k=each + (i < more))
with open(out, "w") as fh:
    fh.write("\n".join(lines) + "\n")
PY
check "a made-up index of $entries entries is written" test -s "$data/search-index.txt"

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

# The search page is read through WebKitGTK's remote inspector, on a loopback port of the test's own.
inspector_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
search_page() { python3 "$desktop_dir/page_eval.py" "$inspector_port" search.html "$1" "$2"; }

WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:$inspector_port" PATH="$work/bin:$PATH" "$build/ostrolune" >"$work/app.log" 2>&1 &
app=$!
pids+=($app)
check "the program starts" within 600 started

# The hidden page has drawn the loaded index: its status counts every entry.
listed=$(search_page "$(cat <<'JS'
new Promise((done) => {
  const status = document.getElementById('status');
  const look = () => {
    const files = Number((status.textContent.split(' files')[0] ?? '').replace(/[^0-9]/g, ''));
    if (files < 1000000) return false;
    done(files);
    return true;
  };
  if (!look()) new MutationObserver((_, seen) => look() && seen.disconnect()).observe(status, { childList: true, subtree: true, characterData: true });
})
JS
)" 180)
check "the search page lists the loaded index (${listed:-no} entries)" test "${listed:-0}" -gt "$entries"

# One opening of the search window by the search key, timed on the X server: the key goes in
# through XTest, then the window's place (centred, 16 % down the 1600x1000 screen) is read back
# until it shows the page, and until its list shows a text file's tile (the teal of the newest
# hits). Then the page's own marks of that opening: the event came, its query was sent and
# answered, the frame with the answer painted. Prints the figures as milliseconds from the key,
# "none" for what didn't come within 60 s, and sets `drawn_ms`.
timed_opening() {
  local screen page
  screen=$(PYTHONPATH="$desktop_dir" python3 - 410 160 60 <<'PY'
import json, sys, time
from xpixels import x, xtest, open_root
left, top, limit = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
xt = xtest()
d, root = open_root()
def grab(x0, y0, w, h, step):
    img = x.XGetImage(d, root, x0, y0, w, h, 0xFFFFFFFF, 2)
    if not img:
        return []
    px = [x.XGetPixel(img, i, j) for j in range(0, h, step) for i in range(0, w, step)]
    x.XDestroyImage(img)
    return px
teal = lambda p: all(abs(((p >> s) & 255) - v) <= 24 for s, v in ((16, 0x22), (8, 0xb3), (0, 0xc4)))
whole = lambda: grab(left, top, 780, 560, 20)
# The tile column of the list's first rows; a whole tile holds about 300 of these samples.
tiles = lambda: sum(map(teal, grab(left + 16, top + 100, 64, 440, 2)))
before = whole()
t0 = time.time()
for keysym, down in ((0xffe9, 1), (0x20, 1), (0x20, 0), (0xffe9, 0)):  # Alt_L+space
    xt.XTestFakeKeyEvent(d, x.XKeysymToKeycode(d, keysym), down, 0)
x.XFlush(d)
shown = hits = None
while hits is None and time.time() - t0 < limit:
    at = time.time()
    if shown is None:
        now = whole()
        if sum(a != b for a, b in zip(before, now)) > len(now) // 3:
            shown = at
    if shown is not None and tiles() >= 120:
        hits = at
    time.sleep(0.003)
print(json.dumps({"key": t0 * 1000, "shown": shown and shown * 1000, "hits": hits and hits * 1000}))
PY
)
  # The marks of this opening: made after the key (the clocks are the same, to the millisecond).
  key=$(python3 -c 'import json, sys; print(int(json.loads(sys.argv[1] or "{}").get("key", 0)))' "$screen")
  page=$(search_page "$(cat <<JS
new Promise((done) => {
  const at = (name) => performance.getEntriesByName(name).map((m) => performance.timeOrigin + m.startTime)[0] ?? null;
  const look = () => at('search-open') >= $key - 5 && at('search-drawn') !== null && (done({ open: at('search-open'),
    asked: at('search-asked'), answered: at('search-answered'), drawn: at('search-drawn'),
    status: document.getElementById('status').textContent }), true);
  if (!look()) new PerformanceObserver((_, seen) => look() && seen.disconnect()).observe({ type: 'mark' });
})
JS
)" 40)
  read -r shown_ms open_ms asked_ms answered_ms painted_ms drawn_ms <<<"$(python3 -c '
import json, sys
screen, page = json.loads(sys.argv[1] or "{}"), json.loads(sys.argv[2] or "{}")
key = screen.get("key")
since = lambda t: "none" if t is None or key is None else str(round(t - key))
print(since(screen.get("shown")), *(since(page.get(k)) for k in ("open", "asked", "answered", "drawn")), since(screen.get("hits")))
' "$screen" "$page")"
  status=$(python3 -c 'import json, sys; print(json.loads(sys.argv[1] or "{}").get("status", "?"))' "$page")
  echo "  $1 opening (load $(cut -d' ' -f1 /proc/loadavg) on $(nproc) cores; the page: $status), ms from the key:" \
    "the window on screen $shown_ms; the page heard search-open $open_ms, sent its query $asked_ms, had" \
    "the answer $answered_ms, painted it $painted_ms; the hits on screen $drawn_ms"
}
opened_in_time() { [ "$drawn_ms" != none ] && [ "$drawn_ms" -le 5000 ]; }

# The hidden window has painted its page once, off screen, and is hidden again: the web view has
# set up its drawing (seconds on a loaded machine's software GL) before the key first needs it.
predrawn=$(search_page "$(cat <<'JS'
new Promise((done) => {
  const look = () => performance.getEntriesByName('first-contentful-paint').length > 0 &&
    document.visibilityState === 'hidden' && (done(true), true);
  if (!look()) document.addEventListener('visibilitychange', look);
})
JS
)" 60)
check "the hidden search page has painted once before its first showing" test "$predrawn" = true
timed_opening first
check "the search key opens the search window" within 300 search_shown
check "... with its hits drawn within 5 s of the key" opened_in_time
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
timed_opening later
check "the search key opens the search window again" within 300 search_shown
check "... with its hits drawn within 5 s of the key" opened_in_time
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
