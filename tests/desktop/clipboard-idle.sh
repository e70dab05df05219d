#!/usr/bin/env bash
# The clipboard watcher sleeps while nothing is copied: over an idle spell its thread is woken
# not once, headless and on an X server, and a copy made afterwards still reaches the history.
# Prints each thread's wake-ups (voluntary context switches) over the spell.
# Usage: tests/desktop/clipboard-idle.sh <build-dir> [seconds, 3 by default]   (77: skipped)
set -uo pipefail

build=$(cd "${1:?usage: clipboard-idle.sh <build-dir> [seconds]}" && pwd)
spell=${2:-3}
test_name="idle clipboard watcher"
source "$(cd "$(dirname "$0")" && pwd)/lib.sh"
need_tools Xvfb dbus-run-session xclip python3
[ -x "$build/ostrolune" ] || skip "ostrolune is not built"
on_own_session_bus OSTL_IDLE_SESSION "$0" "$@"
make_work_folder
use_own_home

# "<name> <wake-ups>" per thread of process $1, summed by name.
wakeups() {
  for t in /proc/"$1"/task/*; do
    printf '%s %s\n' "$(cat "$t/comm" 2>/dev/null)" "$(sed -n 's/^voluntary_ctxt_switches:\s*//p' "$t/status" 2>/dev/null)"
  done | awk '{n[$1] += $2} END {for (k in n) print k, n[k]}' | sort
}
# The wake-ups of each thread of $1 over the spell, and of the watcher alone in `watcher_wakes`.
measure() {
  local before after
  before=$(wakeups "$1")
  sleep "$spell"
  after=$(wakeups "$1")
  join <(echo "$before") <(echo "$after") | awk '{printf "#   %-16s %d\n", $1, $3 - $2}' | sort -k3 -n -r
  watcher_wakes=$(join <(echo "$before") <(echo "$after") | awk '$1 == "clip-watch" {print $3 - $2}')
}
watcher_is_there() { grep -qx 'clip-watch' /proc/"$1"/task/*/comm 2>/dev/null; }

# ---- headless ----
"$build/ostrolune" --headless >"$work/headless.out" 2>&1 &
headless=$!
pids+=($headless)
headless_up() { grep -q '^http://127.0.0.1:' "$work/headless.out" && watcher_is_there "$headless"; }
check "the headless program starts with its watcher" within 600 headless_up
echo "# headless, $spell s idle, wake-ups per thread:"
measure "$headless"
check "... the watcher is never woken while nothing changes" test "${watcher_wakes:-x}" = 0
kill -TERM "$headless"
wait "$headless" 2>/dev/null

# ---- on an X server ----
start_xvfb 1280x800x24
export NO_AT_BRIDGE=1
"$build/ostrolune" >"$work/app.log" 2>&1 &
app=$!
pids+=($app)
started() { grep -q 'started' "$data/ostrolune.log" 2>/dev/null && watcher_is_there "$app"; }
check "the program starts on the X server with its watcher" within 600 started
echo "# X server, $spell s idle, wake-ups per thread:"
measure "$app"
check "... the watcher is never woken while nothing changes" test "${watcher_wakes:-x}" = 0
printf 'copied after the quiet' | xclip -selection clipboard
in_history() { grep -qF 'copied after the quiet' "$data/clipboard/history.json" 2>/dev/null; }
check "... and a copy afterwards reaches the history" within 50 in_history

end_checks "$app" "idle clipboard watcher"
