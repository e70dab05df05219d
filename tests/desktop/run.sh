#!/usr/bin/env bash
# The desktop host on a real X server: starts Xvfb, a session bus, openbox (and xcompmgr when
# there, for true transparency), runs the display cases of desktop_tests, then checks the program
# itself: the main window maps with the page drawn, closing it hides it, a second launch brings it
# back, and keys another program holds are reported.
# Usage: tests/desktop/run.sh <build-dir>   (exit 77: skipped, the tools or the build are missing)
# OSTL_SCREENS=<dir> also writes the screenshots there.
set -uo pipefail

build=$(cd "${1:?usage: run.sh <build-dir>}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

test_name="desktop tests"
source "$here/lib.sh"
need_tools Xvfb dbus-run-session openbox xdotool xclip xprop gdbus import
[ -x "$build/ostrolune" ] && [ -x "$build/desktop_tests" ] || skip "ostrolune or desktop_tests is not built"

fm=""
for candidate in pcmanfm thunar; do
  if command -v "$candidate" >/dev/null; then fm=$candidate; break; fi
done
[ -n "$fm" ] || skip "no file manager (pcmanfm or thunar) is installed"

on_own_session_bus OSTL_DESKTOP_SESSION "$0" "$@"

make_work_folder
start_xvfb 1600x1000x24
start_openbox
if command -v xcompmgr >/dev/null; then
  xcompmgr >/dev/null 2>&1 &
  pids+=($!)
fi

# Only the file manager talks to the accessibility bus; the programs under test keep off it.
export NO_AT_BRIDGE=1

use_own_home

# The accessibility bus, before the file manager (whose bridge looks for it once, at start).
start_accessibility_bus


# ---- the display cases of desktop_tests ----
if OSTL_DESKTOP_TESTS=1 "$build/desktop_tests" --gtest_filter='X11*:Gtk*:-GtkColourScheme*' >"$work/gtest.log" 2>&1; then
  ok "desktop_tests: $(grep -E '^\[  PASSED  \]' "$work/gtest.log" | sed 's/\[  PASSED  \] //')"
else
  cat "$work/gtest.log"
  not_ok "desktop_tests"
fi
grep -E '^\[ +(SKIPPED|FAILED) +\]' "$work/gtest.log" | sed 's/^/  /'

# The colour-scheme cases stand in for the settings portal or need none: each runs on a bus of its
# own that starts none of the machine's services (a real portal would take the name first).
own_bus_config "$work/own-bus.conf"
for colour_case in $(OSTL_DESKTOP_TESTS=1 "$build/desktop_tests" --gtest_list_tests --gtest_filter='GtkColourScheme*' |
  awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }'); do
  if OSTL_DESKTOP_TESTS=1 dbus-run-session --config-file="$work/own-bus.conf" -- \
    "$build/desktop_tests" --gtest_filter="$colour_case" >"$work/colour.log" 2>&1; then
    ok "desktop_tests on a bus of its own: $colour_case$(grep -q '^\[  SKIPPED' "$work/colour.log" && echo ' (skipped)')"
  else
    cat "$work/colour.log"
    not_ok "desktop_tests on a bus of its own: $colour_case"
  fi
done

# ---- the program ----
main_window() { xdotool search --onlyvisible --name '^Ostrolune$' 2>/dev/null | head -n1; }
main_shown() { [ -n "$(main_window)" ]; }
main_hidden() { [ -z "$(main_window)" ]; }
alive() { kill -0 "$1" 2>/dev/null; }

# The pages are read through WebKitGTK's remote inspector, on a loopback port of the test's own.
inspector_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# The main page's own signal that it has loaded and every card is filled and drawn (the root's
# data-settled), waited for up to $1 seconds; prints its times as epoch milliseconds: the page's
# start, first paint, load, settled, and the first settings_get's request and answer.
page_settled() {
  python3 "$desktop_dir/page_eval.py" "$inspector_port" index.html "$(cat <<'JS'
new Promise((done) => {
  const root = document.documentElement;
  const answer = () => {
    const t0 = performance.timeOrigin;
    const at = (ms) => (ms == null ? null : Math.round(t0 + ms));
    const nav = performance.getEntriesByType('navigation')[0];
    const call = performance.getEntriesByType('resource').find((r) => r.name.endsWith('/ipc/settings_get'));
    done({
      start: at(0),
      paint: at(performance.getEntriesByName('first-contentful-paint')[0]?.startTime),
      load: at(nav?.loadEventEnd),
      settled: at(performance.getEntriesByName('ostl-settled')[0]?.startTime),
      asked: at(call?.startTime),
      answered: at(call?.responseEnd),
      filled: document.getElementById('side-search-key').textContent !== '' &&
        document.getElementById('update-status').textContent !== '' &&
        document.querySelectorAll('#sc-builtin .sc-row').length > 0,
    });
  };
  if (root.hasAttribute('data-settled')) answer();
  else new MutationObserver((_, seen) => {
    if (!root.hasAttribute('data-settled')) return;
    seen.disconnect();
    answer();
  }).observe(root, { attributes: true });
})
JS
)" "$1"
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }
# Milliseconds until the window's inside, read back from the X server a few times a frame,
# holds a drawn page rather than one plain colour (what shows before the first frame); "none"
# when it doesn't within $5 seconds. $1-$4: the inside's place and size on the screen.
until_painted() {
  PYTHONPATH="$desktop_dir" python3 - "$@" <<'PY'
import sys, time
from xpixels import x, open_root
x0, y0, w, h, limit = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
d, root = open_root()
start = time.monotonic()
while time.monotonic() - start < limit:
    img = x.XGetImage(d, root, x0, y0, w, h, 0xFFFFFFFF, 2)
    if img:
        # Every 16th pixel both ways: a page shows many colours, a plain window one.
        seen = {x.XGetPixel(img, i, j) for j in range(0, h, 16) for i in range(0, w, 16)}
        x.XDestroyImage(img)
        if len(seen) > 16:
            print(int((time.monotonic() - start) * 1000))
            sys.exit(0)
    time.sleep(0.004)
print("none")
PY
}

launched=$(now_ms)
WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:$inspector_port" "$build/ostrolune" >"$work/app.log" 2>&1 &
app=$!
pids+=($app)
# Looked for often: the time of the map is one of the figures.
mapped() { for _ in $(seq 3000); do main_shown && return 0; sleep 0.02; done; main_shown; }
check "the program starts and its main window maps" mapped
mapped_at=$(now_ms)
wid=$(main_window)
painted_ms=none
if [ -n "$wid" ]; then
  eval "$(xdotool getwindowgeometry --shell "$wid" 2>/dev/null)"
  # Inside the frame's title bar and border, whatever xdotool counts in.
  painted_ms=$(until_painted $((X + 40)) $((Y + 60)) $((WIDTH - 80)) $((HEIGHT - 120)) 180)
fi
# However long a loaded machine takes to start the web process, the page says when it has settled.
page_times=$(page_settled 180)
times() { python3 -c 'import json, sys; t = json.loads(sys.argv[1] or "null") or {}; print(*(t.get(k) if t.get(k) is not None else "none" for k in sys.argv[2:]))' "$page_times" "$@"; }
read -r start_at paint_at load_at settled_at asked_at answered_at filled <<<"$(times start paint load settled asked answered filled)"
since_map() { [ "$1" = none ] && echo none || echo $(($1 - mapped_at)); }
settled_ms=$(since_map "$settled_at")
check "the main page settles with every card filled" test "$filled" = True
echo "  figures (load $(cut -d' ' -f1 /proc/loadavg) on $(nproc) cores): the main window mapped $((mapped_at - launched)) ms" \
  "after the start; from the map, its page's first paint on screen at ${painted_ms} ms (the page's own:" \
  "$(since_map "$paint_at") ms), the page started at $(since_map "$start_at") ms, loaded at $(since_map "$load_at") ms," \
  "settled at ${settled_ms} ms; the first settings_get took" \
  "$([ "$asked_at" = none ] || [ "$answered_at" = none ] && echo none || echo $((answered_at - asked_at))) ms"
# The window maps once its page has begun to come (it would show nothing before), or 4 s after
# the start at the latest.
mapped_with_page() {
  [ "$start_at" != none ] && { [ "$start_at" -le "$mapped_at" ] || [ $((mapped_at - launched)) -ge 4000 ]; }
}
check "... once its page has started ($(since_map "$start_at") ms from the map)" mapped_with_page
settle_budget=$(budget_ms 10000)
settled_in_time() { [ "$settled_ms" != none ] && [ "$settled_ms" -le "$settle_budget" ]; }
check "... within 10 s of the window's map (${settle_budget} ms at this load)" settled_in_time
# The hidden panels' pages are held back until the main page has settled: started beside its
# first fills, their web processes would slow them. Prints how many of the program's web
# processes started before the settle, and how many there are by then.
web_processes_before() {
  python3 - "$app" "$1" <<'PY'
import os, sys, time
app, settled = sys.argv[1], int(sys.argv[2])
# Start times count clock ticks since the boot.
boot = time.time() - time.clock_gettime(time.CLOCK_BOOTTIME)
tick = os.sysconf('SC_CLK_TCK')
early = total = 0
for pid in filter(str.isdigit, os.listdir('/proc')):
    try:
        stat = open(f'/proc/{pid}/stat').read()
    except OSError:
        continue
    name, rest = stat[stat.index('(') + 1:stat.rindex(')')], stat[stat.rindex(')') + 2:].split()
    if rest[1] != app or not name.startswith('WebKitWebProc'):
        continue
    total += 1
    early += (boot + int(rest[19]) / tick) * 1000 < settled
print(early, total)
PY
}
# By the time the wheel's page answers, its process is there.
python3 "$desktop_dir/page_eval.py" "$inspector_port" wheel.html "1" 60 >/dev/null
read -r early_processes all_processes <<<"$(web_processes_before "${settled_at/none/0}")"
check "the hidden panels' pages start once the main page has settled ($early_processes of $all_processes web processes before)" \
  test "$early_processes" = 1 -a "$all_processes" -gt 1
if [ -n "$wid" ] && [ "$settled_ms" != none ] && within 300 sidebar_drawn "$wid"; then
  ok "the main window shows the page (sidebar colours in a screenshot)"
  [ -n "${OSTL_SCREENS:-}" ] && mkdir -p "$OSTL_SCREENS" && cp "$work/main.png" "$OSTL_SCREENS/desktop-main.png"
else
  not_ok "the main window shows the page (sidebar colours in a screenshot)"
fi

# Tab switches in the window: from the click until the tab's commands have answered and the
# frame after them is drawn, in milliseconds per tab.
tab_times=$(python3 "$desktop_dir/page_eval.py" "$inspector_port" index.html "$(cat <<'JS'
(async () => {
  const shared = await import(document.querySelector('link[rel=modulepreload]').getAttribute('href'));
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const out = {};
  for (const name of ['shortcuts', 'snippets', 'share', 'settings', 'home']) {
    const t0 = performance.now();
    document.querySelector(`.tab[data-tab=${name}]`).click();
    await frame();
    await shared.commandsIdle();
    await frame();
    await frame();
    out[name] = Math.round(performance.now() - t0);
  }
  return out;
})()
JS
)" 120)
tab_slowest=$(python3 -c 'import json, sys; t = json.loads(sys.argv[1] or "{}"); print(max(t.values()) if len(t) == 5 else "none")' "$tab_times" 2>/dev/null)
echo "  tab switches in the window (ms): ${tab_times:-none}"
tab_budget=$(budget_ms 10000)
check "each tab switch settles within 10 s (slowest: ${tab_slowest:-none} ms; ${tab_budget} ms at this load)" \
  test "${tab_slowest:-none}" != none -a "${tab_slowest:-99999}" -le "$tab_budget"

# The Settings tab in the window: its switches are drawn once the settings are in, and the line
# under "Show this window when Ostrolune starts" says what the switch's state does.
settings_line=$(python3 "$desktop_dir/page_eval.py" "$inspector_port" index.html "$(cat <<'JS'
(async () => {
  const shared = await import(document.querySelector('link[rel=modulepreload]').getAttribute('href'));
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const until = async (f) => { while (!f()) await frame(); };
  const el = (id) => document.getElementById(id);
  const seen = () => [el('set-showwindow').checked, el('set-showwindow-line').textContent,
    [...document.querySelectorAll('#tab-settings label.toggle i')].every((i) => getComputedStyle(i).visibility === 'visible')];
  document.querySelector('.tab[data-tab=settings]').click();
  await until(() => !document.querySelector('#tab-settings .settings').hasAttribute('data-loading'));
  const before = seen();
  document.querySelector('label.toggle:has(#set-showwindow)').click();
  await frame();
  await shared.commandsIdle();
  const after = seen();
  document.querySelector('label.toggle:has(#set-showwindow)').click();
  await frame();
  await shared.commandsIdle();
  return [before, after, seen()];
})()
JS
)" 60)
echo "  the Settings tab's window line: ${settings_line:-none}"
settings_line_ok() {
  python3 -c 'import json, sys
off, on = "Off: it starts quietly in the tray.", "On: this window opens when it starts."
seen = json.loads(sys.argv[1])
said = all(line == (on if checked else off) and drawn for checked, line, drawn in seen)
sys.exit(0 if said and seen[0][0] != seen[1][0] and seen[2] == seen[0] else 1)' "$settings_line" 2>/dev/null
}
check "the switches are drawn and the window line follows its switch" settings_line_ok

if [ -n "$wid" ]; then
  xdotool windowactivate --sync "$wid" key --clearmodifiers alt+F4 2>/dev/null
fi
check "closing the main window hides it" within 200 main_hidden
# The close is handled once the window is hidden; a program that ended there would be gone.
check "the process lives on with the main window hidden" alive "$app"

timeout 30 "$build/ostrolune" >"$work/second.log" 2>&1
second=$?
check "a second launch ends with 0" test "$second" -eq 0
check "a second launch shows the first instance's main window" within 200 main_shown
active_is_main() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$(main_window)" ]; }
check "... focused" within 200 active_is_main

# ---- the wheel over a real file manager ----
history="$data/clipboard/history.json"
# The texts of the history's items of a kind, one a line.
history_texts() {
  python3 - "$history" "$1" <<'PY' 2>/dev/null
import json, sys
for item in json.load(open(sys.argv[1])):
    if item["kind"] == sys.argv[2]:
        print(item["text"] if item["kind"] == "text" else "\n".join(item["files"]))
PY
}
in_history() { history_texts "$1" | grep -qxF -- "$2"; }
clipboard_is() { [ "$(timeout 5 xclip -o -selection clipboard 2>/dev/null)" = "$1" ]; }

pics="$work/pics"
mkdir -p "$pics"
for name in a b; do "$convert" -size 64x48 xc:'#3080c0' "$pics/$name.png"; done
# GTK 2 programs (PCManFM) load the accessibility bridge as a module; GTK 3 ones have it built in.
env -u NO_AT_BRIDGE GTK_MODULES=gail:atk-bridge "$fm" "$pics" >"$work/fm.log" 2>&1 &
pids+=($!)
fm_window() { xdotool search --onlyvisible --class "$fm" 2>/dev/null | tail -n1; }
fm_shown() { [ -n "$(fm_window)" ]; }
check "the file manager ($fm) shows the folder" within 300 fm_shown
fwid=$(fm_window)

printf 'kept text' | xclip -selection clipboard
check "an outside copy shows in the history" within 100 in_history text 'kept text'

wheel_window() { xdotool search --onlyvisible --name '^Ostrolune wheel$' 2>/dev/null | head -n1; }
wheel_shown() { [ -n "$(wheel_window)" ]; }
wheel_hidden() { [ -z "$(wheel_window)" ]; }
# The wheel's rings around the centre: at least 5% of the pixels differ from the same place
# before the wheel opened.
wheel_drawn() {
  import -window root -crop 640x640+480+180 +repage "$work/wheel.png" 2>/dev/null || return 1
  local changed
  changed=$(compare -metric AE -fuzz 8% "$work/before-wheel.png" "$work/wheel.png" null: 2>&1)
  [ "${changed%%.*}" -gt 20480 ] 2>/dev/null
}
if [ -n "$fwid" ]; then
  timeout 10 xdotool windowactivate --sync "$fwid" 2>/dev/null
  timeout 10 xdotool key --clearmodifiers ctrl+a 2>/dev/null
  xdotool mousemove 800 500
  import -window root -crop 640x640+480+180 +repage "$work/before-wheel.png" 2>/dev/null
  xdotool keydown alt+q
fi
check "the wheel key over selected files opens the wheel" within 300 wheel_shown
wwid=$(wheel_window)
at_pointer() {
  eval "$(xdotool getwindowgeometry --shell "$wwid" 2>/dev/null)"
  [ $((X + WIDTH / 2)) -eq 800 ] && [ $((Y + HEIGHT / 2)) -eq 500 ]
}
check "... centred at the pointer" at_pointer
if [ -n "$wwid" ] && within 600 wheel_drawn; then
  ok "... with the page drawn"
  [ -n "${OSTL_SCREENS:-}" ] && mkdir -p "$OSTL_SCREENS" && cp "$work/wheel.png" "$OSTL_SCREENS/wheel.png"
else
  not_ok "... with the page drawn"
fi
check "the selection read put the clipboard back" clipboard_is 'kept text'

# 10 degrees right of straight up in the outer ring: Convert, More, TIFF.
xdotool mousemove 843 254 click 1
xdotool keyup alt+q
made() { [ -s "$pics/a.tiff" ] && [ -s "$pics/b.tiff" ]; }
check "a click on an option runs it: the outputs are next to the sources" within 600 made
check "... and the wheel closes" within 100 wheel_hidden
identify_tiff() { identify -format '%m %w %h\n' "$pics/a.tiff" 2>/dev/null | grep -qx 'TIFF 64 48'; }
check "... a TIFF of the source's size" identify_tiff

# The new files pointed out: the file manager showing their folder rings a.tiff's entry when it
# tells its place over the accessibility bus; the ring is the program's second "Ostrolune" window.
fm_windows() { xdotool search --onlyvisible --class "$fm" 2>/dev/null | wc -l; }
ring_window() { xdotool search --onlyvisible --name '^Ostrolune$' 2>/dev/null | grep -vx "$wid" | head -n1; }
ring_shown() { [ -n "$(ring_window)" ]; }
ring_gone() { [ -z "$(ring_window)" ]; }
# The ring's middle lies inside the file manager's window.
ring_on_fm() {
  local rx ry fx fy fw fh
  eval "$(xdotool getwindowgeometry --shell "$(ring_window)" 2>/dev/null)"
  rx=$((X + WIDTH / 2)) ry=$((Y + HEIGHT / 2))
  eval "$(xdotool getwindowgeometry --shell "$fwid" 2>/dev/null)"
  fx=$X fy=$Y fw=$WIDTH fh=$HEIGHT
  echo "  ring centre $rx,$ry; $fm window ${fw}x$fh+$fx+$fy"
  [ "$rx" -ge "$fx" ] && [ "$rx" -lt $((fx + fw)) ] && [ "$ry" -ge "$fy" ] && [ "$ry" -lt $((fy + fh)) ]
}
# Whether the file manager tells the entry: PCManFM does in its icon view once its bridge runs,
# Thunar only in its list view.
fm_tells=no
[ "$a11y_bus" = yes ] && [ "$fm" = pcmanfm ] && fm_tells=yes
if [ "$fm_tells" = yes ]; then
  check "the new file's entry is ringed" within 100 ring_shown
  check "... over the file manager's window" ring_on_fm
  check "... and the ring goes again" within 100 ring_gone
else
  # Nothing is told: no ring, and no window is opened for the new files.
  echo "  ($fm tells no entry's place here: accessibility bus $a11y_bus)"
  # The highlight gives up within about 5 s (eight looks for the window, then the entry's search).
  no_ring() { ! within 60 ring_shown; }
  check "no ring where the file manager tells nothing" no_ring
fi
check "no file-manager window is opened for the new files" test "$(fm_windows)" -eq 1

printf 'after the wheel' | xclip -selection clipboard
within 100 in_history text 'after the wheel'
never_files() { ! history_texts files | grep -q 'a.png'; }
check "the selection read's copy never enters the history" never_files

# A second program with its own settings can't have the keys the first one holds: its set-up logs
# the hotkey service's error text for each.
XDG_CONFIG_HOME="$work/other" "$build/ostrolune" >"$work/other.log" 2>&1 &
other=$!
pids+=($other)
other_log="$work/other/com.ostrolune.app/ostrolune.log"
started() { grep -q 'started' "$other_log" 2>/dev/null; }
within 300 started
check "keys another program holds give the error text" \
  grep -q "couldn't register alt+q: Another program already uses the hotkey alt+KeyQ" "$other_log"
kill -TERM "$other" 2>/dev/null
wait "$other" 2>/dev/null

end_checks "$app" "desktop"
