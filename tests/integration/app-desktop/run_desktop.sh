#!/usr/bin/env bash
# Starts the program under a private Xvfb with scratch folders, connected to a server on a free
# loopback port, and checks one part of its desktop integration from outside.
set -u
app=$1 grab_probe=$2 case=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/x_servers.sh"
work=$(mktemp -d)
pids=()
fail() {
  echo "FAIL ($case): $*" >&2
  [ -f "$work/stderr.log" ] && tail -n 40 "$work/stderr.log" >&2
  exit 1
}
cleanup() {
  [ -n "${app_pid:-}" ] && stop_pid "$app_pid"
  for pid in "${pids[@]}"; do stop_pid "$pid"; done
  rm -rf "$work"
}
trap cleanup EXIT

start_xvfb() {  # start_xvfb NUMBER
  Xvfb ":$1" -screen 0 1280x800x24 -nolisten tcp >>"$work/xvfb.log" 2>&1 &
  pids+=($!)
  wait_for_x_socket "$1" $! || fail "Xvfb :$1 did not start"
}
start_xtigervnc() {  # start_xtigervnc DISPLAY PORT
  Xtigervnc ":$1" -geometry 640x480 -depth 24 -rfbport "$2" -localhost=1 -interface 127.0.0.1 \
    -PasswordFile "$work/passwd" -SecurityTypes VncAuth -AlwaysShared=1 -nolisten tcp >>"$work/server.log" 2>&1 &
  pids+=($!)
  wait_for_x_socket "$1" $! || fail "Xtigervnc did not start: $(cat "$work/server.log")"
}
start_x11vnc() {  # start_x11vnc DISPLAY PORT
  start_xvfb "$1"
  x11vnc -display ":$1" -rfbport "$2" -localhost -rfbauth "$work/passwd" -forever -shared -quiet -noxdamage \
    >>"$work/server.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$2") 2>/dev/null && return 0
    sleep 0.1
  done
  fail "x11vnc did not listen: $(cat "$work/server.log")"
}
launch() {
  env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
    XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/tmp" LIBGL_ALWAYS_SOFTWARE=1 \
    DISPLAY=":$display" VELMARQUIN_LOG="info,velmarquin::app=debug,clipboard::session=debug" \
    VELMARQUIN_TEST_FRAME_DIR="$work/frames" VELMARQUIN_TEST_CONTROL="$work/control" "$@" timeout 100 "$app" >"$work/stderr.log" 2>&1 &
  app_pid=$!
}
wait_for_line() {  # wait_for_line PATTERN FILE [TENTHS]
  for _ in $(seq 1 "${3:-100}"); do
    grep -q -E "$1" "$2" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
send_command() {
  while [ -e "$work/control/commands" ]; do sleep 0.1; done
  echo "$1" >"$work/control/commands.new" && mv "$work/control/commands.new" "$work/control/commands"
}
grab_is() {  # grab_is grabbed|free: the X keyboard grab is in that state within 5 s
  for _ in $(seq 1 50); do
    [ "$(DISPLAY=":$display" "$grab_probe")" = "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
connected() {
  for _ in $(seq 1 200); do
    [ -s "$work/frames/tab-1.ppm" ] && return 0
    sleep 0.1
  done
  fail "no first complete picture"
}
window_origin() {
  local info
  for _ in $(seq 1 100); do
    info=$(xwininfo -display ":$display" -name Velmarquin 2>/dev/null) && break
    sleep 0.1
  done
  [ -n "$info" ] || fail "no window"
  wx=$(echo "$info" | sed -n 's/.*Absolute upper-left X: *//p')
  wy=$(echo "$info" | sed -n 's/.*Absolute upper-left Y: *//p')
}
# The session area starts below the caption, right of the default sidebar.
picture_x() { echo $((wx + 305 + $1)); }
picture_y() { echo $((wy + 34 + $1)); }
clipboard_of() {  # clipboard_of DISPLAY
  timeout 2 xclip -o -selection clipboard -display ":$1" 2>/dev/null
}
# own_clipboard DISPLAY TEXT: xclip keeps the selection while it runs (its pid in owner_pid).
own_clipboard() {
  printf '%s' "$2" >"$work/clip.txt"
  xclip -quiet -selection clipboard -display ":$1" -i "$work/clip.txt" >/dev/null 2>&1 &
  owner_pid=$!
  pids+=($owner_pid)
}
expect_clipboard() {  # expect_clipboard DISPLAY TEXT
  local got=
  for _ in $(seq 1 100); do
    got=$(clipboard_of "$1")
    [ "$got" = "$2" ] && return 0
    sleep 0.1
  done
  fail "the clipboard of :$1 holds '$got', not '$2'"
}

mkdir -p "$work/home" "$work/config" "$work/state" "$work/run" "$work/tmp" "$work/frames" "$work/control"
chmod 700 "$work/run"
echo secret12 | vncpasswd -f >"$work/passwd" 2>/dev/null || fail "vncpasswd failed"
display=$(free_display) || fail "no free display"
start_xvfb "$display"
server=$(free_display) || fail "no free display"
port=$(free_port)

case $case in
clipboard)
  start_xtigervnc "$server" "$port"
  launch RFB_PHASE1_AUTOCONNECT="127.0.0.1:$port" RFB_VNC_PASSWORD=secret12
  connected
  # Copied on the program's desktop, pasted on the host.
  own_clipboard "$display" "copied here"
  expect_clipboard "$server" "copied here"
  stop_pid "$owner_pid"
  # Copied on the host, pasted on the program's desktop, and not sent back.
  own_clipboard "$server" "copied there"
  expect_clipboard "$display" "copied there"
  sleep 1
  [ "$(clipboard_of "$server")" = "copied there" ] || fail "the host's clipboard changed after it was pasted here"
  ;;
keyboard)
  start_xtigervnc "$server" "$port"
  launch RFB_PHASE1_AUTOCONNECT="127.0.0.1:$port" RFB_VNC_PASSWORD=secret12
  connected
  window_origin
  DISPLAY=":$server" xev -root -event keyboard >"$work/xev.log" 2>&1 &
  pids+=($!)
  sleep 0.5
  # With the pointer over the picture the session holds the keyboard: Alt+Tab reaches the host.
  DISPLAY=":$display" xdotool mousemove "$(picture_x 100)" "$(picture_y 100)" || fail "xdotool failed"
  sleep 0.3
  DISPLAY=":$display" xdotool key alt+Tab || fail "xdotool failed"
  [ "$(DISPLAY=":$display" "$grab_probe")" = grabbed ] || fail "the program does not hold the keyboard grab"
  wait_for_line "keysym 0xffe9, Alt_L" "$work/xev.log" || fail "the host saw no Alt: $(cat "$work/xev.log")"
  wait_for_line "keysym 0xff09, Tab" "$work/xev.log" || fail "the host saw no Tab: $(cat "$work/xev.log")"
  wait_for_line "KeyRelease(.|$)" "$work/xev.log" || fail "the host saw no key release"
  # Over the sidebar the keyboard is the program's again.
  DISPLAY=":$display" xdotool mousemove "$((wx + 100))" "$((wy + 400))" || fail "xdotool failed"
  sleep 0.3
  : >"$work/xev.log"
  DISPLAY=":$display" xdotool key q || fail "xdotool failed"
  sleep 1
  ! grep -q "keysym 0x71, q" "$work/xev.log" || fail "the host saw a key typed outside the picture"
  [ "$(DISPLAY=":$display" "$grab_probe")" = free ] || fail "the program kept the keyboard grab"
  # Back over the picture the keyboard is the session's again, until its tab closes. Without a
  # window manager the window learns of its focus from the first key.
  DISPLAY=":$display" xdotool mousemove "$(picture_x 120)" "$(picture_y 120)" key shift || fail "xdotool failed"
  grab_is grabbed || fail "the session did not take the keyboard back"
  send_command "close 1"
  grab_is free || fail "the keyboard stayed grabbed after the tab closed"
  ;;
pointer)
  start_x11vnc "$server" "$port"
  DISPLAY=":$server" xsetroot -solid '#3060C0'
  launch RFB_PHASE1_AUTOCONNECT="127.0.0.1:$port" RFB_VNC_PASSWORD=secret12
  connected
  window_origin
  # The local pointer rests on the sidebar; the host's pointer moves on the host.
  DISPLAY=":$display" xdotool mousemove "$((wx + 100))" "$((wy + 400))" || fail "xdotool failed"
  DISPLAY=":$server" xdotool mousemove 200 150 || fail "xdotool failed"
  # The host's 1280 x 800 screen is fitted into the 975 x 766 session area at 0.76, 78 pixels
  # down: its pixel (200, 150) is drawn at (152, 192). A square around it shows more than the
  # host's one colour once the pointer is drawn there.
  found=
  for _ in $(seq 1 50); do
    import -window root -display ":$display" "$work/shot.png" 2>/dev/null || fail "no screenshot"
    colours=$(convert "$work/shot.png" -crop "60x60+$(picture_x 122)+$(picture_y 162)" +repage -unique-colors \
      -format '%k' info:)
    [ "${colours:-1}" -gt 1 ] && { found=1; break; }
    sleep 0.2
  done
  [ -n "$found" ] || fail "no pointer drawn over the picture"
  ;;
caption)
  launch
  window_origin
  hints=$(xprop -display ":$display" -name Velmarquin _MOTIF_WM_HINTS 2>/dev/null)
  echo "$hints" | grep -q -E "= 0x2, 0x[0-9a-f]+, 0x0" || fail "the window keeps its system frame: $hints"
  # The drawn Close button of the caption closes the window and ends the program.
  sleep 1
  DISPLAY=":$display" xdotool mousemove "$((wx + 1280 - 23))" "$((wy + 20))" click 1 || fail "xdotool failed"
  for _ in $(seq 1 100); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  wait "$app_pid"
  status=$?
  app_pid=
  [ "$status" -eq 0 ] || fail "exit status $status after Close"
  ;;
*)
  fail "unknown case"
  ;;
esac
exit 0
