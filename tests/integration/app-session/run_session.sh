#!/usr/bin/env bash
# Starts the program under a private Xvfb with scratch folders and Xtigervnc servers on free
# loopback ports and X displays, and drives its tabs through the test control folder.
set -u
app=$1 helper=$2 case=$3
work=$(mktemp -d)
pids=()
fail() {
  echo "FAIL ($case): $*" >&2
  [ -f "$work/stderr.log" ] && tail -n 40 "$work/stderr.log" >&2
  exit 1
}
stop_pid() {
  kill "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}
cleanup() {
  [ -n "${app_pid:-}" ] && stop_pid "$app_pid"
  for pid in "${pids[@]}"; do stop_pid "$pid"; done
  rm -rf "$work"
}
trap cleanup EXIT

free_display() {
  local n
  for _ in $(seq 1 50); do
    n=$((200 + RANDOM % 700))
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || { echo "$n"; return 0; }
  done
  return 1
}
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_for_socket() {
  for _ in $(seq 1 100); do
    [ -e "/tmp/.X11-unix/X$1" ] && return 0
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

start_xvfb() {
  local n
  n=$(free_display) || fail "no free display"
  Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  wait_for_socket "$n" $! || fail "Xvfb did not start"
  display=":$n"
}

# start_server NAME DISPLAY PORT: Xtigervnc with the password "secret12" (its pid in server_pid).
start_server() {
  Xtigervnc ":$2" -geometry "${geometry:-640x480}" -depth 24 -rfbport "$3" -localhost=1 -interface 127.0.0.1 \
    -PasswordFile "$work/passwd" -SecurityTypes VncAuth -AlwaysShared=1 -nolisten tcp >>"$work/$1.log" 2>&1 &
  server_pid=$!
  pids+=($server_pid)
  wait_for_socket "$2" "$server_pid" || fail "Xtigervnc $1 did not start: $(cat "$work/$1.log")"
}

mkdir -p "$work/home" "$work/config" "$work/state" "$work/run" "$work/tmp" "$work/frames" "$work/control"
chmod 700 "$work/run"
echo secret12 | vncpasswd -f >"$work/passwd" 2>/dev/null || fail "vncpasswd failed"
log_file="$work/state/Velmarquin/logs/velmarquin.$(date -u +%Y-%m-%d).log"

launch() {
  env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
    XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/tmp" LIBGL_ALWAYS_SOFTWARE=1 \
    DISPLAY="$display" VELMARQUIN_LOG="info,velmarquin::app=debug" VELMARQUIN_TEST_FRAME_DIR="$work/frames" VELMARQUIN_TEST_CONTROL="$work/control" \
    "$@" timeout 150 "$app" >"$work/stderr.log" 2>&1 &
  app_pid=$!
}
send_command() {
  while [ -e "$work/control/commands" ]; do sleep 0.1; done
  echo "$1" >"$work/control/commands.new" && mv "$work/control/commands.new" "$work/control/commands"
}
wait_for_line() {
  for _ in $(seq 1 "${3:-200}"); do
    grep -q -E "$1" "$2" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
wait_for_file() {
  for _ in $(seq 1 200); do
    [ -s "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
# The number of pixels in which two pictures differ.
differing() {
  compare -metric AE "$1" "$2" null: 2>&1 | cut -d' ' -f1
}
screen_of() {
  xwd -root -silent -display ":$1" | convert xwd:- "ppm:$2"
}
# same_picture TAB SERVER_DISPLAY: the tab's framebuffer shows the server's screen, within 10 s.
same_picture() {
  local n=0
  for _ in $(seq 1 50); do
    rm -f "$work/dump.ppm"
    send_command "dump $1 $work/dump.ppm"
    wait_for_file "$work/dump.ppm" || fail "tab $1 wrote no picture"
    screen_of "$2" "$work/screen.ppm"
    n=$(differing "$work/dump.ppm" "$work/screen.ppm")
    [ "$n" = "0" ] && return 0
    sleep 0.2
  done
  fail "tab $1 differs from display :$2 in $n pixels"
}

# window_region NAME: the crop geometry of a square well inside the session picture of the
# window NAME, whatever the sidebar's width.
window_region() {
  local info x y w h
  info=$(xwininfo -display "$display" -name "$1") || return 1
  x=$(echo "$info" | sed -n 's/.*Absolute upper-left X: *//p')
  y=$(echo "$info" | sed -n 's/.*Absolute upper-left Y: *//p')
  w=$(echo "$info" | sed -n 's/.*Width: *//p')
  h=$(echo "$info" | sed -n 's/.*Height: *//p')
  echo "60x60+$((x + w * 68 / 100 - 30))+$((y + h * 52 / 100 - 30))"
}
# shown_colour COLOUR: a screenshot of the program's display whose picture region is all COLOUR,
# within 10 s.
shown_colour() {
  local region got
  for _ in $(seq 1 50); do
    region=$(window_region Velmarquin) || fail "no window"
    import -window root -display "$display" "$work/shot.png" 2>/dev/null || fail "no screenshot"
    got=$(convert "$work/shot.png" -crop "$region" +repage -format '%k %[hex:p{0,0}]' info:)
    [ "$got" = "1 $1" ] && { [ -n "${APP_SESSION_SHOTS:-}" ] && cp "$work/shot.png" "$APP_SESSION_SHOTS/$1.png"; return 0; }
    sleep 0.2
  done
  fail "the window's picture region shows '$got', not $1"
}

start_xvfb
case $case in
picture)
  d1=$(free_display) || fail "no display"
  p1=$(free_port)
  # The size of the session area with the default sidebar: the picture is shown at 1:1.
  geometry=975x766
  start_server one "$d1" "$p1"
  xsetroot -display ":$d1" -mod 8 8 -fg red -bg blue
  launch RFB_PHASE1_AUTOCONNECT="127.0.0.1:$p1" RFB_VNC_PASSWORD=secret12
  wait_for_file "$work/frames/tab-1.ppm" || fail "no first complete picture"
  screen_of "$d1" "$work/one.ppm"
  for _ in $(seq 1 50); do
    info=$(xwininfo -display "$display" -name Velmarquin) || fail "no window"
    x=$(echo "$info" | sed -n 's/.*Absolute upper-left X: *//p')
    y=$(echo "$info" | sed -n 's/.*Absolute upper-left Y: *//p')
    import -window root -display "$display" "$work/shot.png" 2>/dev/null || fail "no screenshot"
    convert "$work/shot.png" -crop "$geometry+$((x + 305))+$((y + 34))" +repage "ppm:$work/area.ppm"
    n=$(differing "$work/area.ppm" "$work/one.ppm")
    [ "$n" = "0" ] && break
    sleep 0.2
  done
  [ "$n" = "0" ] || fail "the window's session area differs from the server's screen in $n pixels"
  [ -n "${APP_SESSION_SHOTS:-}" ] && cp "$work/shot.png" "$APP_SESSION_SHOTS/pattern.png"
  # The pointer over the picture reaches the server at the same pixel.
  DISPLAY=$display xdotool mousemove $((x + 305 + 100)) $((y + 34 + 50)) || fail "xdotool failed"
  for _ in $(seq 1 50); do
    at=$(DISPLAY=":$d1" xdotool getmouselocation | cut -d' ' -f1-2)
    [ "$at" = "x:100 y:50" ] && break
    sleep 0.1
  done
  [ "$at" = "x:100 y:50" ] || fail "the server's pointer is at '$at', not x:100 y:50"
  # A key typed there reaches the server's focus (its root window, with no window manager).
  DISPLAY=":$d1" xev -root -event keyboard >"$work/xev.log" 2>&1 &
  xev_pid=$!
  pids+=($xev_pid)
  sleep 0.5
  DISPLAY=$display xdotool key q || fail "xdotool failed"
  wait_for_line "KeyPress event" "$work/xev.log" 50 || fail "the server saw no key press"
  wait_for_line "keycode 24 \(keysym 0x71, q\)" "$work/xev.log" 50 || fail "the server saw another key: $(cat "$work/xev.log")"
  xsetroot -display ":$d1" -solid '#3060C0'
  shown_colour 3060C0
  # A change on the server reaches the window as damage.
  xsetroot -display ":$d1" -solid '#E0A020'
  shown_colour E0A020
  DISPLAY=$display "$helper" close Velmarquin || fail "the window could not be closed"
  wait "$app_pid"
  status=$?
  app_pid=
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
  send_command "connect 127.0.0.1:$p2"
  wait_for_file "$work/frames/tab-2.ppm" || fail "no first complete picture of the second session"
  same_picture 2 "$d2"
  same_picture 1 "$d1"

  # Closing the first tab ends its connection; the second goes on.
  send_command "close 1"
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
  for _ in $(seq 1 300); do
    [ "$(grep -c "Connections: accepted" "$work/two.log")" -ge 2 ] && break
    sleep 0.1
  done
  [ "$(grep -c "Connections: accepted" "$work/two.log")" -ge 2 ] || fail "the session did not reconnect"
  same_picture 2 "$d2"

  DISPLAY=$display "$helper" close Velmarquin || fail "the window could not be closed"
  wait "$app_pid"
  status=$?
  app_pid=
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
  DISPLAY=$display "$helper" close Velmarquin || fail "the window could not be closed"
  wait "$app_pid"
  status=$?
  app_pid=
  [ "$status" -eq 0 ] || fail "exit status $status"

  # Nobody listens: the session fails with the codes of a refused connection.
  launch RFB_PHASE1_AUTOCONNECT="127.0.0.1:$(free_port)" RFB_VNC_PASSWORD=secret12
  wait_for_line "session error id=1 title_code=2 detail_code=4 " "$log_file" ||
    fail "no connection error: $(grep 'session error' "$log_file")"
  DISPLAY=$display "$helper" close Velmarquin || fail "the window could not be closed"
  wait "$app_pid"
  app_pid=

  # An incomplete Apple pair starts nothing.
  launch RFB_PHASE1_AUTOCONNECT="127.0.0.1:$p1" RFB_APPLE_USERNAME=anna
  wait_for_line "ERROR velmarquin::app: the session could not start: RFB_APPLE_USERNAME and RFB_APPLE_PASSWORD must be set together" \
    "$log_file" || fail "no error for the incomplete pair"
  DISPLAY=$display "$helper" close Velmarquin || fail "the window could not be closed"
  wait "$app_pid"
  app_pid=
  grep -q "Connections: accepted" "$work/one.log" && [ "$(grep -c "Connections: accepted" "$work/one.log")" -gt 1 ] &&
    fail "a connection was made without complete sign-in data"
  ;;
esac
exit 0
