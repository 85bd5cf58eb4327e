#!/usr/bin/env bash
# Runs the program on the display of with_xvfb.sh with an Xtigervnc on a free loopback port, a
# saved host on it and an unreadable host file, and uses the sidebar with the mouse (xdotool): a
# double click on the host's row connects, and the first picture equals the server's screen as
# xwd reads it; "clear" over the recent sessions empties recent.json; a click on the note of the
# unreadable file opens the settings page.
set -u
app=$1
. "$(dirname "$0")/../support/program.sh"
app_timeout=90 fail_tail=40 command_patience=600

[ -n "${DISPLAY:-}" ] || fail "no DISPLAY: run under with_xvfb.sh"
scratch_folders control frames
program_env+=(DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb VELMARQUIN_LOG="info,velmarquin::app=debug"
  VELMARQUIN_TEST_CONTROL="$work/control" VELMARQUIN_TEST_FRAME_DIR="$work/frames")

server_display=$(free_display) || fail "no free display"
port=$(free_port)
start_open_xtigervnc "$server_display" "$port" 640x480 "$work/server.log"
xsetroot -display ":$server_display" -solid "#3060C0" || fail "xsetroot failed"

launch
save_host Studio 127.0.0.1 "$port"
stop_app
bookmarks=$(dirname "$(find "$work/config" -path '*bookmarks/*.json' | head -n 1)")
[ -d "$bookmarks" ] || fail "no bookmarks folder"
printf '{"name": ' >"$bookmarks/broken.json"

launch
listed "^b:[0-9a-f-]{36}\tStudio\t"
window_geometry Velmarquin "$DISPLAY" || fail "no window"
# click_at X Y [COUNT]: clicks at a point of the window.
click_at() {
  xdotool mousemove --sync $((win_x + $1)) $((win_y + $2))
  xdotool click --repeat "${3:-1}" --delay 80 1
}
# The one-line note fills y 106 to 120; the list starts 8 below it, its first row 44 high.
# first_frame: the session's first picture, in picture.
first_frame() {
  picture=$(ls "$work"/frames/tab-*.ppm 2>/dev/null | head -n 1)
  [ -n "$picture" ]
}
click_at 150 150 2
within 600 first_frame || fail "the double click connected nothing"
xwd -root -display ":$server_display" -silent | convert xwd:- "$work/server.ppm" || fail "xwd failed"
[ "$(differing "$picture" "$work/server.ppm")" = 0 ] || fail "the first picture is not the server's screen"

listed "^h:recent\t"
# recent_holds: recent.json names the session.
recent_holds() {
  recent=$(find "$work/config" -name recent.json | head -n 1)
  [ -n "$recent" ] && grep -q "127.0.0.1" "$recent"
}
within 300 recent_holds || fail "the session is not in recent.json"
# The recent sessions' header follows the host's row; "clear" ends 10 pixels before its right edge.
click_at 282 194
recent_cleared() { ! grep -q "127.0.0.1" "$recent"; }
within 300 recent_cleared || fail "clear left the session in recent.json: $(cat "$recent")"

click_at 60 113
wait_for_line 'dialog changed.*settings.*true|dialog changed.*true.*settings' "$work/stderr.log" ||
  fail "the note did not open the settings page"
echo "ok"
