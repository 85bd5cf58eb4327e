#!/usr/bin/env bash
# Starts the program under a private Xvfb with scratch folders and Xtigervnc servers on free
# loopback ports and X displays, and drives its tabs through the test control folder.
set -u
app=$1 helper=$2 case=$3
. "$(dirname "$0")/../support/program.sh"
app_timeout=150 fail_tail=40

# start_server NAME DISPLAY PORT: Xtigervnc with the password "secret12" (its pid in server_pid).
start_server() {
  start_xtigervnc "$2" "$3" "${geometry:-640x480}" "$work/$1.log"
}
screen_of() {
  xwd -root -silent -display ":$1" | convert xwd:- "ppm:$2"
}
# same_picture TAB SERVER_DISPLAY: the tab's framebuffer shows the server's screen, within 30 s.
same_picture() {
  local n=0
  within 300 picture_is_screen "$@" || fail "tab $1 differs from display :$2 in $n pixels"
}
# picture_is_screen TAB SERVER_DISPLAY: a dump taken now equals the screen; the pixels that differ in n.
picture_is_screen() {
  rm -f "$work/dump.ppm"
  send_commands "dump $1 $work/dump.ppm"
  wait_for_file "$work/dump.ppm" || fail "tab $1 wrote no picture"
  screen_of "$2" "$work/screen.ppm"
  n=$(differing "$work/dump.ppm" "$work/screen.ppm")
  [ "$n" = "0" ]
}

# window_region NAME: the crop geometry of a square well inside the session picture of the
# window NAME, whatever the sidebar's width.
window_region() {
  window_geometry "$1" "$display" || return 1
  echo "60x60+$((win_x + win_w * 68 / 100 - 30))+$((win_y + win_h * 52 / 100 - 30))"
}
# shown_colour COLOUR: a screenshot of the program's display whose picture region is all COLOUR,
# within 30 s.
shown_colour() {
  local got=
  within 300 colour_now "$1" || fail "the window's picture region shows '$got', not $1"
  [ -n "${APP_SESSION_SHOTS:-}" ] && cp "$work/shot.png" "$APP_SESSION_SHOTS/$1.png"
  return 0
}
colour_now() {
  local region
  region=$(window_region Velmarquin) || fail "no window"
  import -window root -display "$display" "$work/shot.png" 2>/dev/null || fail "no screenshot"
  got=$(convert "$work/shot.png" -crop "$region" +repage -format '%k %[hex:p{0,0}]' info:)
  [ "$got" = "1 $1" ]
}
# area_is_server: a shot taken now shows the first server's screen in the session area; the pixels
# that differ in n.
area_is_server() {
  window_geometry Velmarquin "$display" || fail "no window"
  import -window root -display "$display" "$work/shot.png" 2>/dev/null || fail "no screenshot"
  convert "$work/shot.png" -crop "$geometry+$((win_x + 305))+$((win_y + 34))" +repage "ppm:$work/area.ppm"
  n=$(differing_beside_toolbar "$work/area.ppm" "$work/one.ppm")
  [ "$n" = "0" ]
}
server_pointer_at() {
  at=$(DISPLAY=":$d1" xdotool getmouselocation | cut -d' ' -f1-2)
  [ "$at" = "$1" ]
}
# xev_watching DISPLAY: xev shows a key pressed on that server itself.
xev_watching() { DISPLAY=":$1" xdotool key F12 && grep -q "keysym 0xffc9, F12" "$work/xev.log"; }
reconnected() { [ "$(grep -c "Connections: accepted" "$work/two.log")" -ge 2 ]; }
# close_window: closes the program's window, which ends the program; its exit status in status.
close_window() {
  DISPLAY=$display "$helper" close Velmarquin || fail "the window could not be closed"
  finish
}

scratch_folders frames control
vnc_password secret12
n=$(free_display) || fail "no free display"
start_xvfb "$n" || fail "Xvfb did not start"
display=":$n"
program_env+=(DISPLAY="$display" VELMARQUIN_LOG="info,velmarquin::app=debug" VELMARQUIN_TEST_FRAME_DIR="$work/frames"
  VELMARQUIN_TEST_CONTROL="$work/control")

# Under Xvfb OpenGL is llvmpipe, so the window draws on the CPU unless the GL path is asked for.
renderer=()
[ "$case" = picture_gl ] && renderer=(VELMARQUIN_RENDERER=gl)

case $case in
picture | picture_gl)
  d1=$(free_display) || fail "no display"
  p1=$(free_port)
  # The size of the session area with the default sidebar: the picture is shown at 1:1.
  geometry=975x766
  start_server one "$d1" "$p1"
  xsetroot -display ":$d1" -mod 8 8 -fg red -bg blue
  launch "${renderer[@]}" RFB_PHASE1_AUTOCONNECT="127.0.0.1:$p1" RFB_VNC_PASSWORD=secret12
  wait_for_file "$work/frames/tab-1.ppm" || fail "no first complete picture"
  want=software
  [ "$case" = picture_gl ] && want=gl
  wait_for_line "picture renderer renderer=$want" "$log_file" || fail "the window does not draw with $want"
  screen_of "$d1" "$work/one.ppm"
  n=
  within 300 area_is_server || fail "the window's session area differs from the server's screen in $n pixels"
  [ -n "${APP_SESSION_SHOTS:-}" ] && cp "$work/shot.png" "$APP_SESSION_SHOTS/pattern.png"
  # The pointer over the picture reaches the server at the same pixel.
  DISPLAY=$display xdotool mousemove $((win_x + 305 + 100)) $((win_y + 34 + 50)) || fail "xdotool failed"
  at=
  within 300 server_pointer_at "x:100 y:50" || fail "the server's pointer is at '$at', not x:100 y:50"
  # A key typed there reaches the server's focus (its root window, with no window manager).
  DISPLAY=":$d1" xev -root -event keyboard >"$work/xev.log" 2>&1 &
  xev_pid=$!
  pids+=($xev_pid)
  within 300 xev_watching "$d1" || fail "xev does not watch the server's keys"
  DISPLAY=$display xdotool key q || fail "xdotool failed"
  wait_for_line "keycode 24 \(keysym 0x71, q\)" "$work/xev.log" || fail "the server saw another key: $(cat "$work/xev.log")"
  xsetroot -display ":$d1" -solid '#3060C0'
  shown_colour 3060C0
  # A change on the server reaches the window as damage.
  xsetroot -display ":$d1" -solid '#E0A020'
  shown_colour E0A020
  close_window
  [ "$status" -eq 0 ] || fail "exit status $status"
  ;;
picture_failure)
  # A picture whose pixels cannot be had ends its session with the renderer's card; the other
  # tab keeps its picture.
  d1=$(free_display) || fail "no display"
  p1=$(free_port)
  geometry=975x766
  start_server one "$d1" "$p1"
  xsetroot -display ":$d1" -solid '#3060C0'
  d2=$(free_display) || fail "no display"
  p2=$(free_port)
  geometry=800x600
  start_server two "$d2" "$p2"
  launch VELMARQUIN_TEST_PICTURE_FAIL=800x600 RFB_PHASE1_AUTOCONNECT="127.0.0.1:$p1" RFB_VNC_PASSWORD=secret12
  wait_for_file "$work/frames/tab-1.ppm" || fail "no first complete picture of the first session"
  shown_colour 3060C0
  send_commands "connect 127.0.0.1:$p2"
  wait_for_line "ERROR velmarquin::app: the picture could not be drawn; the session ends id=2" "$log_file" ||
    fail "the second tab's picture did not fail"
  wait_for_line "session error id=2 title_code=10 detail_code=63 " "$log_file" || fail "no renderer card"
  wait_for_line "Connections: closed: 127\.0\.0\.1" "$work/two.log" || fail "the failed session was not ended"
  # A reconnection later than this second passes falsely; the wait cannot make it fail.
  sleep 1
  [ "$(grep -c "Connections: accepted" "$work/two.log")" -eq 1 ] || fail "the failed session reconnected"
  send_commands "show 0"
  shown_colour 3060C0
  xsetroot -display ":$d1" -solid '#E0A020'
  shown_colour E0A020
  close_window
  [ "$status" -eq 0 ] || fail "exit status $status"
  ;;
sessions)
  d1=$(free_display) || fail "no display"
  p1=$(free_port)
  start_server one "$d1" "$p1"
  one_pid=$server_pid
  xsetroot -display ":$d1" -mod 8 8 -fg red -bg blue
  launch RFB_PHASE1_AUTOCONNECT="127.0.0.1:$p1" RFB_VNC_PASSWORD=secret12
  wait_for_file "$work/frames/tab-1.ppm" || fail "no first complete picture of the first session"
  screen_of "$d1" "$work/one.ppm"
  n=$(differing "$work/frames/tab-1.ppm" "$work/one.ppm")
  [ "$n" = "0" ] || fail "the first complete picture differs from the server's screen in $n pixels"
  grep -q "INFO velmarquin::app: connecting id=1 endpoint=127.0.0.1:$p1 " "$log_file" || fail "no connecting event"

  # A second session in a second tab, with its own framebuffer.
  d2=$(free_display) || fail "no display"
  p2=$(free_port)
  start_server two "$d2" "$p2"
  two_pid=$server_pid
  xsetroot -display ":$d2" -mod 4 4 -fg yellow -bg black
  send_commands "connect 127.0.0.1:$p2"
  wait_for_file "$work/frames/tab-2.ppm" || fail "no first complete picture of the second session"
  same_picture 2 "$d2"
  same_picture 1 "$d1"

  # Closing the first tab ends its connection; the second goes on.
  send_commands "close 1"
  wait_for_line "INFO velmarquin::app: tab closed id=1 endpoint=127.0.0.1:$p1" "$log_file" || fail "no tab closed event"
  wait_for_line "Connections: closed: 127\.0\.0\.1" "$work/one.log" || fail "the first server saw no disconnect"
  grep -q "Connections: closed" "$work/two.log" && fail "the second server lost its client"
  xsetroot -display ":$d2" -solid '#20a040'
  same_picture 2 "$d2"

  # The second server goes away and comes back: the session reconnects.
  stop_pid "$two_pid"
  wait_for_line "session error id=2 title_code=3 detail_code=" "$log_file" 300 || fail "no connection-lost error"
  start_server two "$d2" "$p2"
  xsetroot -display ":$d2" -mod 2 2 -fg white -bg '#802020'
  within 600 reconnected || fail "the session did not reconnect"
  same_picture 2 "$d2"

  close_window
  [ "$status" -eq 0 ] || fail "exit status $status"
  ;;
failures)
  d1=$(free_display) || fail "no display"
  p1=$(free_port)
  start_server one "$d1" "$p1"
  launch RFB_PHASE1_AUTOCONNECT="127.0.0.1:$p1" RFB_VNC_PASSWORD=wrong-one
  # The host refuses the password, and the session asks for it again with the host's reason.
  wait_for_line "DEBUG velmarquin::app: sign-in asked again id=1 rejection=\"?Authentication failure" "$log_file" ||
    fail "the refused password was not asked again"
  close_window
  [ "$status" -eq 0 ] || fail "exit status $status"

  # Nobody listens: the session fails with the codes of a refused connection.
  launch RFB_PHASE1_AUTOCONNECT="127.0.0.1:$(free_port)" RFB_VNC_PASSWORD=secret12
  wait_for_line "session error id=1 title_code=2 detail_code=4 " "$log_file" ||
    fail "no connection error: $(grep 'session error' "$log_file")"
  close_window

  # An incomplete Apple pair starts nothing.
  launch RFB_PHASE1_AUTOCONNECT="127.0.0.1:$p1" RFB_APPLE_USERNAME=anna
  wait_for_line "ERROR velmarquin::app: the session could not start: RFB_APPLE_USERNAME and RFB_APPLE_PASSWORD must be set together" \
    "$log_file" || fail "no error for the incomplete pair"
  close_window
  grep -q "Connections: accepted" "$work/one.log" && [ "$(grep -c "Connections: accepted" "$work/one.log")" -gt 1 ] &&
    fail "a connection was made without complete sign-in data"
  ;;
esac
exit 0
