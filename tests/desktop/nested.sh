# Wayland compositors nested on a private Xvfb, for the desktop tests of Wayland sessions.
# Sourced after lib.sh, on a session bus of the script's own (on_own_session_bus), after
# make_work_folder and use_own_home:
#
#   start_nested <sway|kwin|mutter|weston>
#
# starts an Xvfb (the "outer" server, OUTER_DISPLAY), the compositor on it as an X11 window at
# 0,0 of nested_width×nested_height, and its XWayland; exports WAYLAND_DISPLAY, DISPLAY (the
# XWayland one), XDG_SESSION_TYPE and XDG_CURRENT_DESKTOP as the desktop's session would, or skips
# (exit 77) saying why. Keys and pointer moves go into the outer server (nested_key,
# nested_pointer), so they reach the focused Wayland window as a keyboard's and a mouse's do.
#
# sway runs as an unprivileged user (made for the tests where the machine is root), with the
# config lines in nested_sway_config added to its own; KWin runs from a copy of the binary
# without its file capability where the container refuses to run it.

nested_width=1280
nested_height=800
nested_sway_config=${nested_sway_config:-}
# sway only: outputs side by side, each nested_width wide (its own window on the outer server, at
# the outer place of the output's place in the layout).
nested_outputs=${nested_outputs:-1}
nested_user=ostl-wayland-test

# Runs "$@" as the compositor's user (sway's, where it isn't this one).
as_compositor_user() {
  if [ "${nested_as_user:-}" ]; then
    setpriv --reuid="$nested_as_user" --regid="$nested_as_user" --init-groups --reset-env -- \
      env HOME="$work/wl-home" "$@"
  else
    "$@"
  fi
}

# The user sway runs as when this script runs as root (sway refuses nothing as root, but a user's
# compositor is never root, and what it may open must be tested as a user sees it).
nested_unprivileged_user() {
  [ "$(id -u)" -eq 0 ] || return 0
  id "$nested_user" >/dev/null 2>&1 || useradd --system --no-create-home "$nested_user" >/dev/null 2>&1 ||
    skip "no unprivileged user could be made for sway"
  nested_as_user=$nested_user
}

nested_xwayland_ready() { [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; }
nested_wayland_ready() { [ -S "$nested_socket" ]; }

start_nested() {
  nested_kind=$1
  need_tools Xvfb xdotool xdpyinfo Xwayland
  # Without the server's own key repeat: a key held there reaches the compositor as a keyboard's
  # does through libinput, pressed once and released once (the compositor repeats it itself).
  start_xvfb "$((nested_width * nested_outputs + 40))x$((nested_height + 40))x24" -r
  export OUTER_DISPLAY=$DISPLAY
  unset DISPLAY
  local log="$work/$nested_kind.log"
  case "$nested_kind" in
    sway)
      need_tools sway swaymsg
      nested_unprivileged_user
      # A runtime folder of the compositor's user; the program reaches its socket by path.
      chmod 711 "$work"
      nested_run="$work/wl-run"
      mkdir -p "$nested_run" "$work/wl-home"
      [ "${nested_as_user:-}" ] && chown "$nested_as_user" "$nested_run" "$work/wl-home"
      chmod 700 "$nested_run"
      nested_socket="$nested_run/wayland-ostl"
      # sway starts its XWayland with no authorization, and such a server refuses every other
      # client here: a wrapper gives it a cookie, which the tests' clients read.
      export XAUTHORITY="$nested_run/xauthority"
      printf '%s\n' '#!/bin/sh' \
        "xauth -q -f '$XAUTHORITY' add \"\$1\" MIT-MAGIC-COOKIE-1 \"\$(od -An -N16 -tx1 /dev/urandom | tr -d ' \\n')\"" \
        "exec /usr/bin/Xwayland \"\$@\" -auth '$XAUTHORITY'" >"$work/xwayland-with-cookie"
      chmod 755 "$work/xwayland-with-cookie"
      {
        echo "xwayland force"
        echo "output * mode ${nested_width}x${nested_height}"
        for n in $(seq "$nested_outputs"); do echo "output X11-$n pos $(((n - 1) * nested_width)) 0"; done
        echo "focus_follows_mouse no"
        echo "exec sh -c 'printf %s \"\$DISPLAY\" >$nested_run/xwayland.tmp && mv $nested_run/xwayland.tmp $nested_run/xwayland'"
        printf '%s\n' "$nested_sway_config"
      } >"$work/sway.conf"
      chmod 644 "$work/sway.conf"
      # sway picks wayland-N itself; a link with the name this harness exports is made once it's up.
      as_compositor_user env DISPLAY="$OUTER_DISPLAY" XDG_RUNTIME_DIR="$nested_run" WLR_BACKENDS=x11 \
        WLR_X11_OUTPUTS="$nested_outputs" WLR_XWAYLAND="$work/xwayland-with-cookie" XAUTHORITY="$XAUTHORITY" WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 sway ${nested_sway_debug:+-d} -c "$work/sway.conf" >"$log" 2>&1 &
      pids+=($!)
      nested_pid=$!
      sway_socket_up() { ls "$nested_run"/wayland-[0-9] >/dev/null 2>&1 && [ -s "$nested_run/xwayland" ]; }
      within 300 sway_socket_up || { tail -n 5 "$log"; skip "sway did not start"; }
      ln -sfn "$(ls "$nested_run"/wayland-[0-9] | head -n1)" "$nested_socket"
      export SWAYSOCK
      SWAYSOCK=$(ls "$nested_run"/sway-ipc.*.sock | head -n1)
      export DISPLAY
      DISPLAY=$(cat "$nested_run/xwayland")
      export XDG_CURRENT_DESKTOP=sway
      # The outputs' windows, untitled, in the order they were made (X11-1 first), side by side.
      local n=0 id
      for id in $(DISPLAY=$OUTER_DISPLAY xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p' |
        while read -r id; do printf '%d %s\n' "$id" "$id"; done | sort -n | cut -d' ' -f2); do
        DISPLAY=$OUTER_DISPLAY xdotool windowmove "$id" $((n * nested_width)) 0 >/dev/null 2>&1
        n=$((n + 1))
      done
      ;;
    kwin)
      need_tools kwin_wayland
      local kwin=/usr/bin/kwin_wayland
      # Its file capability can't be granted in a container; KWin only takes its own platform
      # plugin when the program is named kwin_wayland, so the copy keeps the name.
      if ! "$kwin" --version >/dev/null 2>&1; then
        mkdir -p "$work/kwin-bin" && cp "$kwin" "$work/kwin-bin/kwin_wayland" && kwin="$work/kwin-bin/kwin_wayland"
      fi
      nested_run=$XDG_RUNTIME_DIR
      nested_socket="$nested_run/wayland-ostl"
      # The program KWin starts in its session tells this script the XWayland display.
      printf '%s\n' '#!/bin/sh' "printf %s \"\$DISPLAY\" >'$nested_run/xwayland.tmp'" \
        "mv '$nested_run/xwayland.tmp' '$nested_run/xwayland'" 'exec sleep infinity' >"$work/kwin-session"
      chmod 755 "$work/kwin-session"
      DISPLAY=$OUTER_DISPLAY KWIN_COMPOSE=Q "$kwin" --x11-display "$OUTER_DISPLAY" --socket wayland-ostl --xwayland \
        --width "$nested_width" --height "$nested_height" --no-lockscreen "$work/kwin-session" >"$log" 2>&1 &
      pids+=($!)
      nested_pid=$!
      kwin_up() { nested_wayland_ready && [ -s "$nested_run/xwayland" ]; }
      within 400 kwin_up || { tail -n 5 "$log"; skip "kwin_wayland did not start"; }
      export DISPLAY
      DISPLAY=$(cat "$nested_run/xwayland")
      export XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5
      ;;
    mutter)
      need_tools mutter
      nested_run=$XDG_RUNTIME_DIR
      nested_socket="$nested_run/wayland-ostl"
      DISPLAY=$OUTER_DISPLAY MUTTER_DEBUG_DUMMY_MODE_SPECS="${nested_width}x${nested_height}" mutter --nested --wayland --wayland-display=wayland-ostl >"$log" 2>&1 &
      pids+=($!)
      nested_pid=$!
      mutter_up() { nested_wayland_ready && grep -q 'Using public X11 display' "$log"; }
      within 400 mutter_up || { tail -n 5 "$log"; skip "mutter did not start"; }
      export DISPLAY
      DISPLAY=$(sed -n 's/.*Using public X11 display \(:[0-9]*\).*/\1/p' "$log" | head -n1)
      # Its XWayland admits only the holders of the cookie it writes in the runtime folder.
      export XAUTHORITY
      XAUTHORITY=$(ls "$nested_run"/.mutter-Xwaylandauth.* 2>/dev/null | head -n1)
      export XDG_CURRENT_DESKTOP=GNOME
      ;;
    weston)
      need_tools weston
      nested_run=$XDG_RUNTIME_DIR
      nested_socket="$nested_run/wayland-ostl"
      DISPLAY=$OUTER_DISPLAY weston --backend=x11-backend.so --socket=wayland-ostl --xwayland --idle-time=0 \
        --width="$nested_width" --height="$nested_height" >"$log" 2>&1 &
      pids+=($!)
      nested_pid=$!
      weston_up() { nested_wayland_ready && grep -q 'xserver listening on display' "$log"; }
      within 300 weston_up || { tail -n 5 "$log"; skip "weston did not start"; }
      export DISPLAY
      DISPLAY=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$log" | head -n1)
      export XDG_CURRENT_DESKTOP=weston
      ;;
    *) skip "no such compositor: $nested_kind" ;;
  esac
  export WAYLAND_DISPLAY=$nested_socket XDG_SESSION_TYPE=wayland
  unset GDK_BACKEND
  within 300 nested_xwayland_ready || { tail -n 5 "$log"; skip "$nested_kind's XWayland did not answer"; }
  # The outer pointer inside the compositor's window, which has the outer server's focus, so
  # that its keys go there.
  nested_pointer $((nested_width / 2)) $((nested_height / 2))
  local outer_window
  outer_window=$(DISPLAY=$OUTER_DISPLAY xdotool search --onlyvisible --name '.' 2>/dev/null | head -n1)
  [ -n "$outer_window" ] && DISPLAY=$OUTER_DISPLAY xdotool windowfocus "$outer_window" 2>/dev/null
}

# Keys typed into the outer server: `nested_key alt+q`, `nested_key --delay 50 a b c`.
nested_key() { DISPLAY=$OUTER_DISPLAY xdotool key "$@"; }
nested_keydown() { DISPLAY=$OUTER_DISPLAY xdotool keydown "$@"; }
nested_keyup() { DISPLAY=$OUTER_DISPLAY xdotool keyup "$@"; }
nested_type() { DISPLAY=$OUTER_DISPLAY xdotool type --delay 20 "$@"; }
# The pointer at x,y of the nested output (the compositor's window sits at the outer 0,0).
nested_pointer() { DISPLAY=$OUTER_DISPLAY xdotool mousemove "$1" "$2"; }
nested_click() { DISPLAY=$OUTER_DISPLAY xdotool click "${1:-1}"; }

# A Wayland-native terminal in front (foot; weston-terminal on KWin, where foot 1.13 dies of a
# division by zero on an output with no physical size) whose shell reads what it is given
# without echo or line editing and appends every byte to $1; returns once it runs. Its pid is
# terminal_pid.
start_wayland_terminal() {
  local capture=$1 shell="$work/capture-shell"
  printf '%s\n' '#!/bin/sh' 'stty -icanon -echo min 1 time 0' ": >'$capture'" ": >'$capture.ready'" \
    "exec cat >>'$capture'" >"$shell"
  chmod 755 "$shell"
  rm -f "$capture.ready"
  if [ "$nested_kind" = kwin ]; then
    need_tools weston-terminal
    env -u DISPLAY weston-terminal --shell="$shell" >"$work/terminal.log" 2>&1 &
  else
    need_tools foot
    env -u DISPLAY foot --app-id=ostl-test-terminal --title=ostl-test-terminal "$shell" >"$work/terminal.log" 2>&1 &
  fi
  terminal_pid=$!
  pids+=($terminal_pid)
  terminal_ready() { [ -e "$capture.ready" ]; }
  within 300 terminal_ready || { tail -n 5 "$work/terminal.log"; return 1; }
  # mutter gives a new window the keyboard only once it is clicked; it places it centred.
  [ "$nested_kind" = mutter ] && nested_pointer $((nested_width / 2)) $((nested_height / 2)) && nested_click
  return 0
}

# sway's own command channel, as its user.
nested_swaymsg() { as_compositor_user env SWAYSOCK="$SWAYSOCK" swaymsg "$@"; }
