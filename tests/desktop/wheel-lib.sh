# What the wheel tests share, sourced after lib.sh: the wheel window as the X server shows it, and
# PCManFM as the file manager under it, showing a folder and selecting what it holds.
wheel_window() { xdotool search --onlyvisible --name '^Ostrolune wheel$' 2>/dev/null | head -n1; }
wheel_shown() { [ -n "$(wheel_window)" ]; }
wheel_hidden() { [ -z "$(wheel_window)" ]; }
# The wheel window's place: "X Y" of its top-left corner as the X server has it.
wheel_place() {
  local X Y WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$(wheel_window)" 2>/dev/null)"
  echo "$X $Y"
}

fm_window() { xdotool search --onlyvisible --class pcmanfm 2>/dev/null | tail -n1; }
fm_shown() { [ -n "$(fm_window)" ]; }
# Whether the file manager's window ($fwid) is titled $1.
titled() { [ "$(xdotool getwindowname "$fwid" 2>/dev/null)" = "$1" ]; }
# Shows folder $1 (in $work) in the file manager and selects everything in it.
show_and_select() {
  timeout 10 xdotool windowactivate --sync "$fwid" 2>/dev/null
  xdotool key --clearmodifiers ctrl+l ctrl+a
  xdotool type --delay 5 "$work/$1"
  xdotool key Return
  within 100 titled "$1" || return 1
  xdotool key --clearmodifiers ctrl+a
}
