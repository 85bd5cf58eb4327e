#!/usr/bin/env bash
# Starts the program under a private Xvfb with scratch folders, connected to a server on a free
# loopback port, and checks one part of its desktop integration from outside.
set -u
app=$1 grab_probe=$2 case=$3
. "$(dirname "$0")/../support/program.sh"
app_timeout=100 fail_tail=40

start_x11vnc() {  # start_x11vnc DISPLAY PORT
  start_xvfb "$1" || fail "Xvfb :$1 did not start"
  x11vnc -display ":$1" -rfbport "$2" -localhost -rfbauth "$work/passwd" -forever -shared -quiet -noxdamage \
    >>"$work/server.log" 2>&1 &
  pids+=($!)
  within 300 listens "$2" || fail "x11vnc did not listen: $(cat "$work/server.log")"
}
listens() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
grab_is() {  # grab_is grabbed|free: the X keyboard grab is in that state within 30 s
  within 300 grab_now "$1"
}
# xev_watching: xev shows a key pressed on the server itself.
xev_watching() { DISPLAY=":$server" xdotool key F12 && grep -q "keysym 0xffc9, F12" "$work/xev.log"; }
grab_now() { [ "$(DISPLAY=":$display" "$grab_probe")" = "$1" ]; }
connected() {
  wait_for_file "$work/frames/tab-1.ppm" || fail "no first complete picture"
}
window_origin() {
  within 300 window_geometry Velmarquin ":$display" 2>/dev/null || fail "no window"
  wx=$win_x wy=$win_y
}
# pointer_drawn: a shot taken now shows more than one colour around the host's pointer.
pointer_drawn() {
  local colours
  import -window root -display ":$display" "$work/shot.png" 2>/dev/null || fail "no screenshot"
  colours=$(convert "$work/shot.png" -crop "60x60+$(picture_x 122)+$(picture_y 162)" +repage -unique-colors \
    -format '%k' info:)
  [ "${colours:-1}" -gt 1 ]
}
# The session area starts below the caption, right of the default sidebar.
picture_x() { echo $((wx + 305 + $1)); }
picture_y() { echo $((wy + 34 + $1)); }

scratch_folders frames control
vnc_password secret12
display=$(free_display) || fail "no free display"
start_xvfb "$display" || fail "Xvfb :$display did not start"
program_env+=(DISPLAY=":$display" VELMARQUIN_LOG="info,velmarquin::app=debug,clipboard::session=debug"
  VELMARQUIN_TEST_FRAME_DIR="$work/frames" VELMARQUIN_TEST_CONTROL="$work/control")
server=$(free_display) || fail "no free display"
port=$(free_port)

case $case in
clipboard)
  start_xtigervnc "$server" "$port" 640x480 "$work/server.log"
  launch RFB_PHASE1_AUTOCONNECT="127.0.0.1:$port" RFB_VNC_PASSWORD=secret12
  connected
  # Copied on the program's desktop, pasted on the host.
  own_clipboard "$display" "copied here"
  expect_clipboard "$server" "copied here"
  stop_pid "$owner_pid"
  # Copied on the host, pasted on the program's desktop, and not sent back.
  own_clipboard "$server" "copied there"
  expect_clipboard "$display" "copied there"
  # A change sent back later than this second passes falsely; the wait cannot make it fail.
  sleep 1
  [ "$(clipboard_of "$server")" = "copied there" ] || fail "the host's clipboard changed after it was pasted here"
  ;;
keyboard)
  start_xtigervnc "$server" "$port" 640x480 "$work/server.log"
  launch RFB_PHASE1_AUTOCONNECT="127.0.0.1:$port" RFB_VNC_PASSWORD=secret12
  connected
  window_origin
  DISPLAY=":$server" xev -root -event keyboard >"$work/xev.log" 2>&1 &
  pids+=($!)
  within 300 xev_watching || fail "xev does not watch the server's keys"
  : >"$work/xev.log"
  # With the pointer over the picture the session holds the keyboard: Alt+Tab reaches the host.
  DISPLAY=":$display" xdotool mousemove "$(picture_x 100)" "$(picture_y 100)" || fail "xdotool failed"
  sleep 0.3
  DISPLAY=":$display" xdotool key alt+Tab || fail "xdotool failed"
  grab_is grabbed || fail "the program does not hold the keyboard grab"
  wait_for_line "keysym 0xffe9, Alt_L" "$work/xev.log" || fail "the host saw no Alt: $(cat "$work/xev.log")"
  wait_for_line "keysym 0xff09, Tab" "$work/xev.log" || fail "the host saw no Tab: $(cat "$work/xev.log")"
  wait_for_line "KeyRelease(.|$)" "$work/xev.log" || fail "the host saw no key release"
  # Over the sidebar the keyboard is the program's again.
  DISPLAY=":$display" xdotool mousemove "$((wx + 100))" "$((wy + 400))" || fail "xdotool failed"
  grab_is free || fail "the program kept the keyboard grab"
  : >"$work/xev.log"
  DISPLAY=":$display" xdotool key q || fail "xdotool failed"
  # A key that arrives later than this second passes falsely; the wait cannot make it fail.
  sleep 1
  ! grep -q "keysym 0x71, q" "$work/xev.log" || fail "the host saw a key typed outside the picture"
  grab_is free || fail "the program kept the keyboard grab"
  # Back over the picture the keyboard is the session's again, until its tab closes. Without a
  # window manager the window learns of its focus from the first key.
  DISPLAY=":$display" xdotool mousemove "$(picture_x 120)" "$(picture_y 120)" key shift || fail "xdotool failed"
  grab_is grabbed || fail "the session did not take the keyboard back"
  send_commands "close 1"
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
  within 300 pointer_drawn || fail "no pointer drawn over the picture"
  ;;
caption)
  launch
  window_origin
  hints=$(xprop -display ":$display" -name Velmarquin _MOTIF_WM_HINTS 2>/dev/null)
  echo "$hints" | grep -q -E "= 0x2, 0x[0-9a-f]+, 0x0" || fail "the window keeps its system frame: $hints"
  # The drawn Close button of the caption closes the window and ends the program.
  sleep 1
  DISPLAY=":$display" xdotool mousemove "$((wx + 1280 - 23))" "$((wy + 20))" click 1 || fail "xdotool failed"
  finish
  [ "$status" -eq 0 ] || fail "exit status $status after Close"
  ;;
*)
  fail "unknown case"
  ;;
esac
exit 0
