#!/usr/bin/env bash
# run_server_panels.sh APP CASE: the session panels of the real program, on the display of
# with_xvfb.sh, against Xtigervnc servers of their own that ask for no sign-in.
#   reconnect   a saved host without automatic reconnection loses its server: "Connection lost";
#               the server back, Tab and Return on Reconnect bring the picture back equal to the
#               server's screen; two quick clicks on Reconnect start one attempt; Tab and Space
#               on Close close the tab.
#   security    a server that offers only TLSNone: "Security could not be agreed".
#   statistics  the panel of a VNC session names the server's encoding ("Tight 100%") and its
#               Received figure rises while an xlogo moves; closing the live tab lets the server see the client go.
#   certificate the certificate card shows the fingerprints as openssl prints them; Cancel ends
#               the session (the server sees the client go), Continue keeps it.
set -u
app=$1 case=$2
. "$(dirname "$0")/../support/program.sh"
app_timeout=150 fail_tail=40

[ -n "${DISPLAY:-}" ] || fail "no DISPLAY: run under with_xvfb.sh"
scratch_folders control
program_env+=(DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb VELMARQUIN_LOG="info,velmarquin::app=debug"
  VELMARQUIN_TEST_CONTROL="$work/control")

# The session area of the window with the default sidebar; a server of that size is shown 1:1.
area_x=305 area_y=34 area_size=975x766

# start_server [SECURITY_TYPES]: an Xtigervnc of the session area's size on server_display and
# port (both chosen on the first call, kept on later ones); its log in $work/server.log.
server_display= port=
start_server() {
  [ -n "$server_display" ] || server_display=$(free_display) || fail "no free display"
  [ -n "$port" ] || port=$(free_port)
  Xtigervnc ":$server_display" -geometry "$area_size" -depth 24 -rfbport "$port" -localhost=1 -interface 127.0.0.1 \
    -SecurityTypes "${1:-None}" -AlwaysShared=1 -nolisten tcp >>"$work/server.log" 2>&1 &
  server_pid=$!
  pids+=("$server_pid")
  wait_for_x_socket "$server_display" "$server_pid" || fail "Xtigervnc did not start: $(cat "$work/server.log")"
}

# after TEXT: the text shown after the first text element that reads TEXT (a statistics value
# after its caption).
after() { cut -f3- "$work/texts.txt" | grep -A 1 -m 1 -F -x "$1" | sed -n 2p; }

# keys ARG...: xdotool on the program's display, the pointer resting over the session area first.
keys() {
  window_geometry Velmarquin "$DISPLAY" || fail "no window"
  xdotool mousemove --sync $((win_x + area_x + 20)) $((win_y + area_y + 700)) || fail "xdotool failed"
  xdotool "$@" || fail "xdotool failed"
}
# press_by_keys CAPTION KEY: Tab until the button CAPTION has the keyboard focus, then KEY.
press_by_keys() {
  local focused=
  keys mousemove_relative 0 0
  for _ in $(seq 1 12); do
    texts
    focused=$(grep -P '^focus\t' "$work/texts.txt" | cut -f3-)
    [ "$focused" = "$1" ] && { xdotool key "$2"; return 0; }
    xdotool key Tab
  done
  fail "Tab never reached '$1' (at '$focused')"
}
# picture_is_server: the session area shows the server's screen pixel for pixel, within 30 s.
picture_is_server() {
  local n=
  within 300 area_is_server || fail "the session area differs from the server's screen in $n pixels"
}
# area_is_server: shots taken now of the server and the session area are alike; the pixels that
# differ in n.
area_is_server() {
  xwd -root -silent -display ":$server_display" | convert xwd:- "ppm:$work/server.ppm"
  window_geometry Velmarquin "$DISPLAY" || fail "no window"
  xwd -root -silent -display "$DISPLAY" |
    convert xwd:- -crop "$area_size+$((win_x + area_x))+$((win_y + area_y))" +repage "ppm:$work/area.ppm"
  n=$(differing_beside_toolbar "$work/area.ppm" "$work/server.ppm")
  [ "$n" = 0 ]
}

reconnects() { grep -c "INFO velmarquin::app: reconnecting" "$log_file"; }
live='\t1\t0\t0\t1\t'
failed='\t3\t[0-9]+\t3\t0\t'

case $case in
reconnect)
  start_server
  xsetroot -display ":$server_display" -mod 8 8 -fg red -bg blue
  launch LANG=en_US.UTF-8 LANGUAGE= VELMARQUIN_COLOR_SCHEME=light
  send_commands "bridge new_host" "bridge-set editor_name Studio" "bridge-set editor_host 127.0.0.1" \
    "bridge-set editor_port $port" "bridge host_option_switched reconnect false" "bridge host_editor_saved"
  listed "^b:[0-9a-f-]{36}\tStudio\t"
  key=$(grep -o -m 1 -P '^b:[0-9a-f-]{36}' "$work/rows.txt")
  send_commands "bridge host_open $key"
  rows_match "^Studio$live"

  for round in keys clicks close; do
    case=$round
    stop_pid "$server_pid"
    rows_match "^Studio$failed"
    shows "Connection lost"
    [ "$round" = close ] && break
    start_server
    if [ "$round" = keys ]; then
      xsetroot -display ":$server_display" -mod 4 4 -fg yellow -bg black
      before=$(reconnects)
      press_by_keys Reconnect Return
    else
      xsetroot -display ":$server_display" -mod 2 2 -fg white -bg '#802020'
      before=$(reconnects)
      click_text Reconnect --repeat 2 --delay 40
    fi
    rows_match "^Studio$live"
    picture_is_server
    sleep 1
    [ "$(reconnects)" = $((before + 1)) ] || fail "$(($(reconnects) - before)) reconnects, want 1"
  done
  press_by_keys Close space
  wait_for_line "INFO velmarquin::app: tab closed" "$log_file" || fail "Space on Close closed no tab"
  ;;
security)
  start_server TLSNone
  launch LANG=en_US.UTF-8 LANGUAGE= VELMARQUIN_COLOR_SCHEME=dark
  send_commands "connect 127.0.0.1:$port"
  rows_match "$failed"
  shows "Security could not be agreed"
  wait_for_line "session error id=1 title_code=5 " "$log_file" || fail "no security error logged"
  ;;
statistics)
  start_server
  xsetroot -display ":$server_display" -solid '#3060c0'
  launch LANG=en_US.UTF-8 LANGUAGE= VELMARQUIN_COLOR_SCHEME=light
  send_commands "connect 127.0.0.1:$port"
  rows_match "$live"
  send_commands "statistics on"
  # The first picture of a still screen comes in the server's choice of encoding.
  shows "Encodings"
  encodings=
  encodings_shown() { texts && encodings=$(after Encodings) && [ -n "$encodings" ] && [ "$encodings" != "—" ]; }
  within 300 encodings_shown
  [ "$encodings" = "Tight 100%" ] || fail "Encodings shows '$encodings', want 'Tight 100%'"
  # A still screen sends next to nothing; an xlogo moving about it is redrawn all the time.
  sleep 2
  texts
  still=$(after Received)
  DISPLAY=":$server_display" xlogo -geometry 200x200+0+0 &
  logo_pid=$!
  pids+=("$logo_pid")
  logo=
  logo_shown() { logo=$(DISPLAY=":$server_display" xdotool search --class xlogo 2>/dev/null | head -n 1); [ -n "$logo" ]; }
  within 300 logo_shown || fail "no xlogo window"
  # Received in kbit/s, from "N kbit/s" or "N.N Mbit/s".
  kbps() { echo "$1" | awk '$2 == "Mbit/s" { print int($1 * 1000); next } { print int($1) }'; }
  # received_rises: with the logo moved about for a while, Received reads more than still did.
  step=0 moving=
  received_rises() {
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      step=$((step + 1))
      DISPLAY=":$server_display" xdotool windowmove "$logo" $((step * 17 % 700)) $((step * 11 % 500))
      sleep 0.05
    done
    texts && moving=$(after Received) && [ "$(kbps "$moving")" -gt "$(kbps "$still")" ]
  }
  within 300 received_rises || fail "Received did not rise: '$still', then '$moving'"
  stop_pid "$logo_pid"
  send_commands "close 1"
  wait_for_line "INFO velmarquin::app: tab closed id=1" "$log_file" || fail "no tab closed"
  wait_for_line "Connections: closed: 127\.0\.0\.1" "$work/server.log" || fail "the server did not see the client go"
  ;;
certificate)
  start_server
  xsetroot -display ":$server_display" -solid '#3060c0'
  # Two certificates as a host would present them; openssl's fingerprint is what the card shows,
  # in groups of four digits.
  for name in remembered presented; do
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/$name.key" -out "$work/$name.pem" -days 2 \
      -subj "/CN=$name.example" 2>/dev/null || fail "openssl req failed"
    declare "$name=$(openssl x509 -in "$work/$name.pem" -noout -fingerprint -sha256 | sed 's/.*=//')"
  done
  grouped() { echo "$1" | tr -d ':' | sed -E 's/(.{4})/\1 /g; s/ $//'; }
  launch LANG=en_US.UTF-8 LANGUAGE= VELMARQUIN_COLOR_SCHEME=light
  for answer in Cancel Continue; do
    case="certificate $answer"
    send_commands "connect 127.0.0.1:$port"
    rows_match "$live"
    send_commands "certificate $([ "$answer" = Cancel ] && echo 1 || echo 2) $remembered $presented"
    rows_match '\t1\t0\t4\t1\t'
    shows "Remembered  $(grouped "$remembered")"
    [ "$(grouped "$remembered" | tr -d '\n' | wc -c)" = 79 ] || fail "not the 79-character form"
    shows "Presented   $(grouped "$presented")"
    click_text "$answer"
  done
  wait_for_line "prompt cancelled.*prompt=certificate" "$log_file" || fail "Cancel logged no 'prompt cancelled'"
  wait_for_line "Connections: closed: 127\.0\.0\.1" "$work/server.log" || fail "the server did not see the client go"
  wait_for_line "certificate answered" "$log_file" || fail "Continue logged no 'certificate answered'"
  rows_match "$live"
  ;;
*) fail "unknown case $case" ;;
esac
stop_app
echo PASS
