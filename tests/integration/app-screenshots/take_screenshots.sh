#!/usr/bin/env bash
# take_screenshots.sh APP OUT_DIR: runs the program on the display of with_xvfb.sh, connected to
# an Xtigervnc on a free loopback port, in English and Russian, light and dark, and writes
# OUT_DIR/session-<language>-<scheme>.png of the whole window. Each picture must show the
# server's colour in the session area alone, the session's tab marked connected, and the scheme's
# colours in the caption and the sidebar; the two schemes must differ in the caption and the two
# languages in the sidebar.
set -u
app=$1
out=$2
mkdir -p "$out"
. "$(dirname "$0")/../support/program.sh"
app_timeout=60 fail_tail=30

[ -n "${DISPLAY:-}" ] || fail "no DISPLAY: run under with_xvfb.sh"
scratch_folders
program_env+=(DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb)
vnc_password secret12

server_display=$(free_display) || fail "no free display"
port=$(free_port)
start_xtigervnc "$server_display" "$port" 800x600 "$work/server.log"
# Something to see on the server: a coloured root window and a window on it.
server_colour=3060C0
xsetroot -display ":$server_display" -solid "#$server_colour" || fail "xsetroot failed"
DISPLAY=":$server_display" xlogo -geometry 200x200+300+200 >/dev/null 2>&1 &
logo_pid=$!
pids+=("$logo_pid")

# The number of pixels of one colour in a picture region.
count_colour() {
  convert "$1" -crop "$2" +repage -fill black +opaque "#$3" -fill white -opaque "#$3" \
    -format '%[fx:round(mean*w*h)]' info:
}
pixel() { convert "$1" -format "%[hex:p{$2,$3}]" info: | cut -c1-6; }

# session_shot FILE WHAT: a shot of the window taken now shows the connected session, and is
# FILE; the server's colour's pixels in n, the first tab's status dot in dot.
session_shot() {
  kill -0 "$app_pid" 2>/dev/null || fail "the program ended early $2"
  window_geometry Velmarquin "$DISPLAY" 2>/dev/null && import -window root "$work/root.png" 2>/dev/null || return 1
  convert "$work/root.png" -crop "${win_w}x${win_h}+$win_x+$win_y" +repage "$work/shot.png"
  n=$(count_colour "$work/shot.png" "${win_w}x${win_h}+0+0" "$server_colour")
  dot=$(pixel "$work/shot.png" 353 17)
  # Most of the server's screen is its root colour: the picture is in once much of it shows.
  # The first tab's status dot lies past the sidebar, the handle, the toggle and its padding.
  [ "$n" -gt 300000 ] && [ "$dot" = "$connected" ] && cp "$work/shot.png" "$1"
}
# shoot LANGUAGE SCHEME: the whole window, once the session's picture is in it (within 60 s).
shoot() {
  local language=$1 scheme=$2 picture="$out/session-$1-$2.png" languages= n=0 dot= connected=2E8F5E
  [ "$language" = ru ] && languages=ru
  [ "$scheme" = dark ] && connected=5FBF8A
  rm -f "$picture"
  launch LANGUAGE="$languages" VELMARQUIN_COLOR_SCHEME="$scheme" RFB_PHASE1_AUTOCONNECT="127.0.0.1:$port" \
    RFB_VNC_PASSWORD=secret12
  within 600 session_shot "$picture" "($language, $scheme)"
  stop_app
  [ -s "$picture" ] ||
    fail "the window never showed the connected session ($language, $scheme): $n pixels of #$server_colour, tab dot $dot"
}

failures=0
check() {
  [ "$1" = "$2" ] && return 0
  echo "$3: $1, want $2" >&2
  failures=$((failures + 1))
}
# Regions of the window with the sidebar at its first width of 300 and the 5-pixel handle.
caption=975x34+305+0
session_area=975x766+305+34
sidebar=300x800+0+0

for language in en ru; do
  for scheme in light dark; do
    shoot "$language" "$scheme"
    picture="$out/session-$language-$scheme.png"
    if [ "$scheme" = dark ]; then window=17181B panel=1F2024; else window=FBFBFA panel=F1F1EE; fi
    # The caption takes the window's colour or the panels' one; either is the scheme's.
    got=$(pixel "$picture" 700 17)
    [ "$got" = "$panel" ] || check "$got" "$window" "$picture: the caption's background"
    check "$(pixel "$picture" 150 500)" "$panel" "$picture: the sidebar's background"
    # The whole picture lies in the session area: none of it under the caption or the sidebar.
    check "$(count_colour "$picture" "$session_area" "$server_colour")" \
      "$(count_colour "$picture" 1280x800+0+0 "$server_colour")" "$picture: the server's colour inside the session area"
  done
done
stop_pid "$logo_pid"

# look_apart A B REGION MIN WHAT: the two pictures differ in at least MIN pixels of REGION.
look_apart() {
  convert "$1" -crop "$3" +repage "$work/a.png"
  convert "$2" -crop "$3" +repage "$work/b.png"
  [ "$(differing "$work/a.png" "$work/b.png")" -ge "$4" ] && return 0
  echo "$5 look alike" >&2
  failures=$((failures + 1))
}
for language in en ru; do
  look_apart "$out/session-$language-light.png" "$out/session-$language-dark.png" "$caption" 10000 \
    "$language: the light and the dark caption"
done
for scheme in light dark; do
  look_apart "$out/session-en-$scheme.png" "$out/session-ru-$scheme.png" "$sidebar" 50 \
    "$scheme: the English and the Russian sidebar"
done
echo "pictures in $out"
[ "$failures" -eq 0 ]
