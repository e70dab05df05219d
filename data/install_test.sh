#!/usr/bin/env bash
# Installs the build into a folder of its own and checks what a desktop and a software centre
# read: the program, the desktop entry starting the installed program (desktop-file-validate),
# the icons, the metainfo (appstreamcli validate), and the autostart entry the installed program
# writes, which starts the installed program again.
# Usage: data/install_test.sh <build-dir>   (exit 77: a checker is missing)
set -uo pipefail
build=$(cd "${1:?usage: install_test.sh <build-dir>}" && pwd)
for tool in desktop-file-validate appstreamcli python3; do
  command -v "$tool" >/dev/null || { echo "install test skipped: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
passed=0
failed=0
check() {
  local name=$1
  shift
  if "$@"; then echo "ok - $name"; passed=$((passed + 1)); else echo "not ok - $name"; failed=$((failed + 1)); fi
}

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1
check "cmake --install ends well" test $? -eq 0
entry="$prefix/share/applications/com.ostrolune.app.desktop"
check "the program is installed" test -x "$prefix/bin/ostrolune"
check "the desktop entry starts the installed program" grep -qx "Exec=$prefix/bin/ostrolune" "$entry"
check "desktop-file-validate accepts the entry" desktop-file-validate "$entry"
for icon in 48x48/apps/com.ostrolune.app.png 128x128/apps/com.ostrolune.app.png scalable/apps/com.ostrolune.app.svg; do
  check "the icon $icon is installed" test -s "$prefix/share/icons/hicolor/$icon"
done
size_of() { python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]))' "$1"; }
check "the 48 icon is 48 by 48" test "$(size_of "$prefix/share/icons/hicolor/48x48/apps/com.ostrolune.app.png")" = 48x48
check "the 128 icon is 128 by 128" test "$(size_of "$prefix/share/icons/hicolor/128x128/apps/com.ostrolune.app.png")" = 128x128
metainfo="$prefix/share/metainfo/com.ostrolune.app.metainfo.xml"
appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1
check "appstreamcli validate accepts the metainfo" test $? -eq 0
[ "$failed" -eq 0 ] || cat "$work/appstream.log"

# The installed program on a display of its own turns on starting at log-in: the entry it writes
# starts the installed program. (Without Xvfb this part is left out, and said so.)
if command -v Xvfb >/dev/null && command -v dbus-run-session >/dev/null; then
  export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/run" TMPDIR="$work"
  mkdir -p "$XDG_CONFIG_HOME/com.ostrolune.app" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  printf 1 >"$XDG_CONFIG_HOME/com.ostrolune.app/welcomed.txt"
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  page_eval="$(cd "$(dirname "$0")/.." && pwd)/tests/desktop/page_eval.py"
  # The call the Settings tab makes, from the main page, with the page's own channel key.
  script="fetch('/ipc/autostart_set', {method: 'POST', body: JSON.stringify({on: true}), headers: {'Content-Type':
    'application/json', 'X-Ostrolune-Key': window.__OSTL_KEY__, 'X-Ostrolune-Window': 'main'}}).then((r) => r.status)"
  WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:$port" NO_AT_BRIDGE=1 timeout 120 \
    xvfb-run -a -s '-screen 0 1280x800x24 -nolisten tcp' dbus-run-session -- sh -c '
      "$1" --hidden >"$2/app.log" 2>&1 &
      app=$!
      python3 "$3" "$4" index.html "$5" 90 >"$2/answer"
      kill -TERM $app; wait $app' sh "$prefix/bin/ostrolune" "$work" "$page_eval" "$port" "$script" 2>"$work/session.log"
  check "the installed program's page turns starting at log-in on" test "$(cat "$work/answer" 2>/dev/null)" = 200
  autostart=$(ls "$XDG_CONFIG_HOME"/autostart/*.desktop 2>/dev/null | head -n1)
  check "its autostart entry starts the installed program" \
    grep -qx "Exec=\"$prefix/bin/ostrolune\" \"--hidden\"" "${autostart:-/nonexistent}"
  [ "$failed" -eq 0 ] || { cat "${autostart:-/dev/null}" "$work/app.log" "$work/session.log" 2>/dev/null | tail -n 20; }
else
  echo "# the autostart entry is not checked: Xvfb or dbus-run-session is not installed"
fi
echo "install: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
