#!/usr/bin/env bash
# Runs the program on the display of with_xvfb.sh with two Xtigervnc servers of different
# colours, and drives the sidebar with the keyboard alone (xdotool). A saved host "Studio" on the
# first server opens with Ctrl+K, its name, Down and Return. A saved host named after the second
# server's address, but pointing at the first, is listed while that address is typed; Return then
# reaches the second server, as the picture's colour tells. The field's context menu, opened with
# Shift+F10, copies into the clipboard and pastes from it (xclip); Escape closes it and gives the
# field back.
set -u
app=$1
. "$(dirname "$0")/../support/program.sh"
app_timeout=90 fail_tail=40 command_patience=600

[ -n "${DISPLAY:-}" ] || fail "no DISPLAY: run under with_xvfb.sh"
scratch_folders control frames
program_env+=(DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb VELMARQUIN_LOG="info,velmarquin::app=debug"
  VELMARQUIN_TEST_CONTROL="$work/control" VELMARQUIN_TEST_FRAME_DIR="$work/frames")

# open_server COLOUR: an Xtigervnc without security on a free loopback port, its root in COLOUR;
# the port in server_port.
open_server() {
  local display
  display=$(free_display) || fail "no free display"
  server_port=$(free_port)
  start_open_xtigervnc "$display" "$server_port" 640x480 "$work/server.log"
  xsetroot -display ":$display" -solid "#$1" || fail "xsetroot failed"
}
open_server C03030
first_port=$server_port
open_server 30A040
second_port=$server_port

# picture_colour N: the colour of the N-th session's first complete picture, once there is one
# (within 60 s; none after that).
picture_colour() {
  local picture=
  within 600 nth_picture "$1" || { echo none; return; }
  pixel_colour "$picture" 5 5
}
nth_picture() {
  picture=$(ls -tr "$work"/frames/tab-*.ppm 2>/dev/null | sed -n "${1}p")
  [ -n "$picture" ]
}
# unlisted PATTERN: the sidebar lists no row matching it within 30 s.
unlisted() { within 300 none_listed "$1"; }
none_listed() { ask hosts "$work/rows.txt" && ! grep -q -P "$1" "$work/rows.txt"; }
# Keys go to the focused window as a user's would; events sent to a window are marked synthetic.
keys() { xdotool key --delay 50 "$@"; }
typed() { xdotool type --delay 30 "$1"; }

launch
window_found() {
  window=$(xdotool search --onlyvisible --name '^Velmarquin$' 2>/dev/null | head -n 1)
  [ -n "$window" ]
}
within 300 window_found || fail "no window"
save_host Studio 127.0.0.1 "$first_port"
save_host "127.0.0.1:$second_port" 127.0.0.1 "$first_port"
xdotool windowfocus --sync "$window" || fail "the window takes no focus"

keys ctrl+k
typed Studio
keys Down Return
got=$(picture_colour 1)
[ "$got" = C03030 ] || fail "Ctrl+K, Studio, Down, Return showed $got, not the first server's colour"

keys ctrl+k ctrl+a
typed "127.0.0.1:$second_port"
listed "\t127\\.0\\.0\\.1:$second_port\t"
keys Return
got=$(picture_colour 2)
[ "$got" = 30A040 ] || fail "the typed address showed $got, not the second server's colour"

# The field's context menu by keyboard: Copy fills the clipboard, Paste takes what it holds.
clipboard() { xclip -o -selection clipboard 2>/dev/null; }
keys ctrl+k ctrl+a
typed "copy me"
keys ctrl+a shift+F10 Down Down Down Down Return
copied() { [ "$(clipboard)" = "copy me" ]; }
within 300 copied || fail "the menu's Copy left '$(clipboard)' in the clipboard"
printf Studio | xclip -selection clipboard
keys ctrl+a BackSpace shift+F10 Down Down Down Down Down Return
unlisted "\t127\\.0\\.0\\.1:$second_port\t" || fail "the menu's Paste did not search for Studio"
listed "^b:[0-9a-f-]{36}\tStudio\t"

# Escape closes the open menu and leaves the field focused: what is typed next extends the search.
keys End shift+F10 Escape
typed zz
unlisted "\tStudio\t" || fail "after Escape the typing did not reach the field"
echo "ok"
