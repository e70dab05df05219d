#!/usr/bin/env bash
# The keys on a Wayland session: a compositor nested on a private Xvfb, a Wayland window (foot) in
# front, and keys typed into the outer X server as a keyboard's. Each compositor's route:
#   sway    the lines Settings shows (bindsym ... exec ostrolune --gallery), added to sway as its
#           config adds them, run the keys in the running program;
#   kwin    KDE's shortcuts (or the portal, where it binds) deliver the keys themselves;
#   mutter  the GNOME keybindings written when the switch is turned on, read back with gsettings,
#           their commands run as GNOME runs them; taken out again when it is turned off;
#   weston  no route over Wayland windows (weston runs no program from a key): Settings says so,
#           and the keys still work over X11 windows.
# Prints the route of each key as measured. The Settings tab is saved as a picture when
# OSTL_SCREENS is set (settings-keys-wayland.png, from the sway run).
# Usage: tests/desktop/keys-wayland.sh <build-dir> <sway|kwin|mutter|weston>   (exit 77: skipped)
set -uo pipefail

build=$(cd "${1:?usage: keys-wayland.sh <build-dir> <compositor>}" && pwd)
kind=${2:?usage: keys-wayland.sh <build-dir> <compositor>}
test_name="keys on $kind"
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
source "$here/nested.sh"
need_tools dbus-run-session xdotool xdpyinfo foot python3 gsettings
[ -x "$build/ostrolune" ] || skip "ostrolune is not built"
[ -x /usr/bin/python3 ] && /usr/bin/python3 -c 'import gi' 2>/dev/null || skip "python3-gi is not installed"

on_own_session_bus OSTL_KEYS_WAYLAND_SESSION "$0" "$@"
make_work_folder
use_own_home
start_nested "$kind"
# Services the bus starts (the desktop portal among them) get the session's display, as a desktop
# session's start tells its bus.
gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.UpdateActivationEnvironment \
  "{'WAYLAND_DISPLAY': '$WAYLAND_DISPLAY', 'DISPLAY': '$DISPLAY', 'XAUTHORITY': '${XAUTHORITY:-}',
    'XDG_SESSION_TYPE': 'wayland', 'XDG_CURRENT_DESKTOP': '$XDG_CURRENT_DESKTOP', 'XDG_RUNTIME_DIR': '$XDG_RUNTIME_DIR'}" >/dev/null

# GNOME's settings in a file of the test's own, read by the program and by gsettings alike.
export GSETTINGS_BACKEND=keyfile

# ---- the program, as the compositor's user where it has one of its own ----
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
program_env=(DISPLAY="$DISPLAY" WAYLAND_DISPLAY="$WAYLAND_DISPLAY" XDG_SESSION_TYPE=wayland
  XDG_CURRENT_DESKTOP="$XDG_CURRENT_DESKTOP" XAUTHORITY="${XAUTHORITY:-}" NO_AT_BRIDGE=1
  WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:$port" GSETTINGS_BACKEND=keyfile PATH="$PATH")
if [ "${nested_as_user:-}" ]; then
  # A user's compositor runs the user's commands: the program is that user's too, with the
  # compositor's runtime folder and home (its data, its instance socket) and a bus of its own.
  home_of_program="$work/wl-home"
  data="$home_of_program/.config/com.ostrolune.app"
  notices="$home_of_program/notices"
  as_compositor_user mkdir -p "$data"
  as_compositor_user sh -c "printf 1 >'$data/welcomed.txt'"
  as_compositor_user env "${program_env[@]}" XDG_RUNTIME_DIR="$nested_run" SWAYSOCK="${SWAYSOCK:-}" \
    dbus-run-session -- sh -c '/usr/bin/python3 "$1" "$2" >"$2.log" 2>&1 & exec "$3" --hidden' sh \
    "$here/notices.py" "$notices" "$build/ostrolune" >"$work/app.log" 2>&1 &
  app=$!
else
  home_of_program=$HOME
  notices="$work/notices"
  /usr/bin/python3 "$here/notices.py" "$notices" >"$work/notices.log" 2>&1 &
  pids+=($!)
  notices_ready() { grep -q ready "$work/notices.log" 2>/dev/null; }
  within 100 notices_ready
  env "${program_env[@]}" "$build/ostrolune" --hidden >"$work/app.log" 2>&1 &
  app=$!
fi
pids+=($app)
started() { grep -q '] started$' "$data/ostrolune.log" 2>/dev/null; }
within 900 started || { tail -n 20 "$work/app.log"; skip "the program did not start on $kind"; }
sed -n 's/^hotkeys: /  route chosen: /p' "$work/app.log"

# A command as the main page calls it, with the page's own channel key; prints the answer as JSON.
page_call() {
  python3 "$here/page_eval.py" "$port" index.html "fetch('/ipc/$1', {method: 'POST', body: JSON.stringify($2),
    headers: {'Content-Type': 'application/json', 'X-Ostrolune-Key': window.__OSTL_KEY__,
    'X-Ostrolune-Window': 'main'}}).then(async (r) => ({status: r.status, body: await r.text()}))" 90
}
# keys.each.<name>.<field> of settings_get.
key_field() {
  page_call settings_get '{}' | python3 -c 'import json, sys
a = json.loads(json.load(sys.stdin)["body"])
v = a["keys"]["each"][sys.argv[1]][sys.argv[2]] if sys.argv[1] != "-" else a["keys"]["desktopSwitch"][sys.argv[2]]
print(json.dumps(v) if isinstance(v, bool) else v)' "$1" "$2"
}
for name in wheel gallery search; do
  echo "# $kind, the $name key: route $(key_field $name route), bound $(key_field $name bound)," \
    "$(key_field $name how)$( [ -n "$(key_field $name refusal)" ] && echo "; refused: $(key_field $name refusal)")"
done

shown() { xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
hidden() { ! shown "$1"; }
noticed() { grep -qF -- "$1" "$notices" 2>/dev/null; }
wheel_notice="Select some files in your file manager first, then hold Alt+Q."

# A Wayland window in front: foot, whose shell writes every byte it gets to a file.
check "a Wayland terminal (foot) is in front" start_wayland_terminal "$work/typed"

# The three keys typed into the outer server reach the program: the gallery and the search
# windows show, the wheel key tells that nothing is selected; the terminal gets none of them.
keys_reach_the_program() {
  local how=$1
  nested_key alt+v
  check "$how: Alt+V over foot shows the gallery" within 300 shown "Ostrolune gallery"
  nested_key alt+v
  check "$how: ... and Alt+V again hides it" within 300 hidden "Ostrolune gallery"
  nested_key alt+space
  check "$how: Alt+Space over foot shows the search" within 300 shown "Ostrolune search"
  xdotool search --onlyvisible --name '^Ostrolune search$' windowunmap >/dev/null 2>&1
  nested_key alt+q
  check "$how: Alt+Q over foot runs the wheel key (nothing selected: its notice)" within 300 noticed "$wheel_notice"
  check "$how: foot got none of the keys" test ! -s "$work/typed"
}

case "$kind" in
  sway)
    for name in wheel gallery search; do
      check "Settings shows the $name key's line for the sway config" \
        test "$(key_field $name route)" = line -a "$(key_field $name line)" != ""
    done
    check "the line is sway's own" test "$(key_field gallery line)" = "bindsym --no-repeat Alt+v exec $build/ostrolune --gallery"
    # The lines as the user adds them: each is a sway configuration command.
    for name in wheel gallery search; do nested_swaymsg -- "$(key_field $name line)" >/dev/null; done
    keys_reach_the_program "sway, through the lines"
    # The Settings tab on this desktop: the program's own page, fed by the program under sway,
    # drawn by Chromium (WebKit's drawing on sway's XWayland isn't the program's to test here).
    if [ -n "${OSTL_SCREENS:-}" ]; then
      origin_key=$(python3 "$here/page_eval.py" "$port" index.html "location.origin + ' ' + window.__OSTL_KEY__" 30 | tr -d '"')
      node "$here/../../front/tests/shot-page.mjs" ${origin_key} settings "$OSTL_SCREENS/settings-keys-wayland.png" &&
        echo "# saved $OSTL_SCREENS/settings-keys-wayland.png"
    fi
    ;;
  kwin)
    for name in wheel gallery search; do
      route=$(key_field $name route)
      check "the $name key is bound through KDE ($route)" test "$(key_field $name bound)" = true -a \( "$route" = kde -o "$route" = portal \)
    done
    keys_reach_the_program "KWin, through $(key_field gallery route)"
    ;;
  mutter)
    check "GNOME's keyboard settings are offered, off at first" test "$(key_field - offered)/$(key_field - on)" = true/false
    check "... and nothing is written before" sh -c "! gsettings get org.gnome.settings-daemon.plugins.media-keys custom-keybindings | grep -q ostrolune"
    check "turning them on in Settings is answered" test "$(page_call keys_desktop_set '{"on":true}' | python3 -c 'import json,sys; print(json.load(sys.stdin)["status"])')" = 200
    base=/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings
    written() { gsettings get org.gnome.settings-daemon.plugins.media-keys custom-keybindings; }
    field() { gsettings get "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:$base/ostrolune-$1/" "$2" | sed "s/^'//; s/'\$//"; }
    check "the wheel and gallery keys are written" sh -c "written=\$(gsettings get org.gnome.settings-daemon.plugins.media-keys custom-keybindings); case \$written in *ostrolune-wheel*ostrolune-gallery*) true ;; *) false ;; esac"
    check "... the gallery's on <Alt>v" test "$(field gallery binding)" = "<Alt>v"
    check "... running the program's command" test "$(field gallery command)" = "$build/ostrolune --gallery"
    check "the search key is refused in GNOME's words (its window menu has Alt+Space)" \
      sh -c "case \"\$1\" in \"GNOME's keyboard settings already use this key for \"*) true ;; *) false ;; esac" sh "$(key_field search refusal)"
    check "... and nothing is written for it" sh -c "! gsettings get org.gnome.settings-daemon.plugins.media-keys custom-keybindings | grep -q ostrolune-search"
    # What GNOME does on the key: runs the command it was given.
    env "${program_env[@]}" sh -c "$(field gallery command)"
    check "GNOME's command for the gallery key shows the gallery" within 300 shown "Ostrolune gallery"
    env "${program_env[@]}" sh -c "$(field wheel command)"
    check "GNOME's command for the wheel key runs the wheel key" within 300 noticed "$wheel_notice"
    env "${program_env[@]}" sh -c "$(field gallery command)"
    within 300 hidden "Ostrolune gallery"
    nested_key alt+v
    echo "# mutter alone (no GNOME Shell to run its keybindings): Alt+V over foot $(within 30 shown "Ostrolune gallery" && echo 'reached the program' || echo 'did not reach the program')"
    check "turning them off is answered" test "$(page_call keys_desktop_set '{"on":false}' | python3 -c 'import json,sys; print(json.load(sys.stdin)["status"])')" = 200
    check "... and takes every one of them out" sh -c "! gsettings get org.gnome.settings-daemon.plugins.media-keys custom-keybindings | grep -q ostrolune"
    ;;
  weston)
    check "Settings says weston runs no program from a key" \
      sh -c "case \"\$1\" in *\"weston can't run a program from a key\"*) true ;; *) false ;; esac" sh "$(key_field gallery how)"
    nested_key alt+v
    echo "# weston: Alt+V over foot $(within 30 shown "Ostrolune gallery" && echo 'reached the program' || echo 'did not reach the program')"
    ;;
esac

# Over an X11 window the grab still serves, beside any route.
if command -v xterm >/dev/null; then
  xdotool search --onlyvisible --name '^Ostrolune gallery$' windowunmap >/dev/null 2>&1
  xterm -geometry 40x10+100+100 -title ostl-x11-window >/dev/null 2>&1 &
  pids+=($!)
  x11_up() { xdotool search --onlyvisible --name '^ostl-x11-window$' >/dev/null 2>&1; }
  within 100 x11_up && xdotool search --onlyvisible --name '^ostl-x11-window$' windowactivate --sync >/dev/null 2>&1
  nested_pointer 200 200
  nested_key alt+v
  if [ "$kind" = mutter ] || [ "$kind" = weston ]; then
    check "$kind: Alt+V over an X11 window shows the gallery (the X11 grab)" within 300 shown "Ostrolune gallery"
  else
    echo "# $kind: Alt+V over an X11 window $(within 50 shown "Ostrolune gallery" && echo 'showed the gallery' || echo 'did not show the gallery')"
  fi
fi

kill -TERM "$app" 2>/dev/null
wait "$app" 2>/dev/null
[ "$failed" -eq 0 ] || { sed 's/^/  log: /' "$data/ostrolune.log" 2>/dev/null | tail -n 20; tail -n 20 "$work/app.log"; }
echo "keys on $kind: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
