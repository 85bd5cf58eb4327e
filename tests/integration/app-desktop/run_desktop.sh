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
  for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$2") 2>/dev/null && return 0
    sleep 0.1
  done
  fail "x11vnc did not listen: $(cat "$work/server.log")"
}
grab_is() {  # grab_is grabbed|free: the X keyboard grab is in that state within 5 s
  for _ in $(seq 1 50); do
    [ "$(DISPLAY=":$display" "$grab_probe")" = "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
connected() {
  wait_for_file "$work/frames/tab-1.ppm" || fail "no first complete picture"
}
window_origin() {
  for _ in $(seq 1 100); do
    window_geometry Velmarquin ":$display" 2>/dev/null && { wx=$win_x wy=$win_y; return 0; }
    sleep 0.1
  done
  fail "no window"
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
  sleep 0.5
  # With the pointer over the picture the session holds the keyboard: Alt+Tab reaches the host.
  DISPLAY=":$display" xdotool mousemove "$(picture_x 100)" "$(picture_y 100)" || fail "xdotool failed"
  sleep 0.3
  DISPLAY=":$display" xdotool key alt+Tab || fail "xdotool failed"
  grab_is grabbed || fail "the program does not hold the keyboard grab"
  wait_for_line "keysym 0xffe9, Alt_L" "$work/xev.log" 100 || fail "the host saw no Alt: $(cat "$work/xev.log")"
  wait_for_line "keysym 0xff09, Tab" "$work/xev.log" 100 || fail "the host saw no Tab: $(cat "$work/xev.log")"
  wait_for_line "KeyRelease(.|$)" "$work/xev.log" 100 || fail "the host saw no key release"
  # Over the sidebar the keyboard is the program's again.
  DISPLAY=":$display" xdotool mousemove "$((wx + 100))" "$((wy + 400))" || fail "xdotool failed"
  sleep 0.3
  : >"$work/xev.log"
  DISPLAY=":$display" xdotool key q || fail "xdotool failed"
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
  finish
  [ "$status" -eq 0 ] || fail "exit status $status after Close"
  ;;
*)
  fail "unknown case"
  ;;
esac
exit 0
