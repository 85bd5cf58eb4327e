#!/usr/bin/env bash
# run_chrome.sh APP CASE: the session area's chrome in the real program under a private Xvfb,
# against an Xtigervnc that asks for no sign-in.
#   close      the tab's × ends the session: the server sees the client go, and the area shows
#              its notice centred;
#   scaling    a smaller window re-fits the picture: the server's aspect kept, black bars beside it;
#   scaling_gl the same where the window draws with OpenGL (under Xvfb it draws on the CPU);
#   reconnect  a saved host (automatic reconnection on by default) loses its server; the retry
#              text shows, and once the server is back on the same port, the picture.
set -u
app=$1 case=$2
. "$(dirname "$0")/../support/program.sh"
app_timeout=120 fail_tail=40

scratch_folders control
n=$(free_display) || fail "no free display"
start_xvfb "$n" || fail "Xvfb did not start"
export DISPLAY=":$n"
program_env+=(DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb VELMARQUIN_LOG="info,velmarquin::app=debug"
  VELMARQUIN_COLOR_SCHEME=dark VELMARQUIN_TEST_CONTROL="$work/control")

server=$(free_display) || fail "no display"
port=$(free_port)
colour=3060c0
start_server() {
  start_open_xtigervnc "$server" "$port" "$1" "$work/server.log"
  xsetroot -display ":$server" -solid "#$colour"
}
shoot() { import -window root -display "$DISPLAY" "$work/shot.png" 2>/dev/null || fail "no screenshot"; }
live='\t1\t0\t0\t1\t'
# fitted SIZE: the window has that size, and the picture fits its area: the server's aspect kept,
# centred, black bars beside it; what is wrong in verdict otherwise.
fitted() {
  verdict="the window is not $1"
  window_geometry Velmarquin "$DISPLAY" || fail "no window"
  [ "${win_w}x$win_h" = "$1" ] || return 1
  shoot
  # The picture's box in the area: the server's colour's extent, and black around it.
  verdict=$(python3 - "$work/shot.png" "$colour" $((win_x + 305)) $((win_y + 34)) $((win_w - 305)) $((win_h - 34)) <<'PY'
import subprocess, sys
path, colour, ax, ay, aw, ah = sys.argv[1], bytes.fromhex(sys.argv[2]), *map(int, sys.argv[3:])
raw = subprocess.run(["convert", path, "-crop", f"{aw}x{ah}+{ax}+{ay}", "+repage", "-depth", "8", "rgb:-"],
                     capture_output=True, check=True).stdout
at = lambda x, y: raw[(y * aw + x) * 3:(y * aw + x) * 3 + 3]
xs = [x for x in range(aw) if at(x, ah // 2) == colour]
ys = [y for y in range(ah) if at(aw // 4, y) == colour]
if not xs or not ys:
    sys.exit(print("no picture"))
left, right, top, bottom = xs[0], xs[-1] + 1, ys[0], ys[-1] + 1
w, h = right - left, bottom - top
scale = min(aw / 800, ah / 400)
if abs(w - 800 * scale) > 1.5 or abs(h - 400 * scale) > 1.5:
    sys.exit(print(f"picture {w}x{h}, want {800 * scale:.1f}x{400 * scale:.1f}"))
if abs(left - (aw - w) / 2) > 1 or abs(top - (ah - h) / 2) > 1:
    sys.exit(print(f"picture at {left},{top}, not centred"))
# The bars, clear of the toolbar's handle at the top centre.
bars = [(x, y) for x in (2, aw // 4) for y in range(0, top - 1)] + [(x, y) for x in (2, aw // 4) for y in range(bottom + 1, ah)] \
     + [(x, ah // 2) for x in range(0, left - 1)] + [(x, ah // 2) for x in range(right + 1, aw)]
if not bars:
    sys.exit(print("no bars"))
wrong = [p for p in bars if at(*p) != b"\0\0\0"]
print(f"bar pixel {wrong[0]} is {at(*wrong[0]).hex()}" if wrong else "ok")
PY
)
  [ "$verdict" = ok ]
}
# retry_shown: the area shows the retry text, in retry.
retry_shown() {
  texts
  retry=$(grep -m 1 -o -P '^-?[0-9]+\t-?[0-9]+\t\KConnection lost, (retrying in [0-9]+s \(attempt [0-9]+ of [0-9]+\)|reconnecting…)$' "$work/texts.txt")
  [ -n "$retry" ]
}

case $case in
close)
  start_server 640x480
  launch
  send_commands "connect 127.0.0.1:$port"
  rows_match "^127\\.0\\.0\\.1:$port$live"
  wait_for_line "Connections: accepted: 127\.0\.0\.1" "$work/server.log" || fail "the server saw no client"
  click_text "×"
  wait_for_line "Connections: closed: 127\.0\.0\.1" "$work/server.log" || fail "the server did not see the client go"
  notice="No open sessions. Double-click a host or type an address."
  # Where it comes to rest.
  text_place=
  within 300 text_still "$notice"
  # The area: right of the open sidebar, below the caption.
  window_geometry Velmarquin "$DISPLAY" || fail "no window"
  want_x=$((305 + (win_w - 305) / 2)) want_y=$((34 + (win_h - 34) / 2))
  [ $((at_x - want_x)) -ge -1 ] && [ $((at_x - want_x)) -le 1 ] && [ $((at_y - want_y)) -ge -1 ] &&
    [ $((at_y - want_y)) -le 1 ] || fail "the notice's centre is at $at_x,$at_y, not $want_x,$want_y"
  ;;
scaling | scaling_gl)
  start_server 800x400
  renderer=software
  [ "$case" = scaling_gl ] && renderer=gl
  launch VELMARQUIN_RENDERER=$renderer
  wait_for_line "picture renderer renderer=$renderer" "$log_file" || fail "the window does not draw with $renderer"
  send_commands "connect 127.0.0.1:$port"
  rows_match "^127\\.0\\.0\\.1:$port$live"
  window_geometry Velmarquin "$DISPLAY" || fail "no window"
  window=$(xdotool search --onlyvisible --name '^Velmarquin$' | head -n 1)
  [ -n "$window" ] || fail "no window to resize"
  # Per size: the area (right of the sidebar, below the caption) and the picture that fits in it.
  for size in 905x500 1205x434; do
    case=$size
    xdotool windowsize "$window" "${size%x*}" "${size#*x}" || fail "xdotool failed"
    within 300 fitted "$size" || fail "$verdict"
  done
  ;;
reconnect)
  start_server 640x480
  launch
  save_host Studio 127.0.0.1 "$port"
  key=$(grep -o -m 1 -P '^b:[0-9a-f-]{36}' "$work/rows.txt")
  send_commands "bridge host_open $key"
  rows_match "^Studio$live"
  stop_pid "$server_pid"
  retry=
  within 300 retry_shown || fail "no retry text: $(cut -f3- "$work/texts.txt" 2>/dev/null | tr '\n' '|')"
  colour=20a040
  start_server 640x480
  rows_match "^Studio$live"
  # The new server's colour in the area.
  shows_colour "$colour"
  ;;
esac
exit 0
