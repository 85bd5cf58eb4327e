#!/usr/bin/env bash
# run_transfers.sh APP: the transfers card in the real program on the display of with_xvfb.sh,
# over a live tab of an Xtigervnc with a solid root colour. The test commands put two transfers
# on the tab: the card shows in the session area's bottom-right corner and a click on it does not
# reach the server; dragged far past that corner it stays inside the area; its close button
# removes it, and a click where it was reaches the server.
set -u
app=$1
. "$(dirname "$0")/../support/program.sh"
app_timeout=150 fail_tail=30

[ -n "${DISPLAY:-}" ] || fail "no DISPLAY: run under with_xvfb.sh"
scratch_folders control
program_env+=(DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb VELMARQUIN_TEST_CONTROL="$work/control")

failures=0
problem() {
  echo "FAIL ($case): $*" >&2
  failures=$((failures + 1))
}

# card FILE WIDTH: "x y width height" of the card in the window picture, the box of its border
# colour (the light scheme's) in the session area's right half below the toolbar (drawn in the
# same colour at the area's top); nothing when there is none.
card() {
  python3 - "$1" "$2" <<'PY'
import sys
pixels = open(sys.argv[1], 'rb').read()
w = int(sys.argv[2])
h = len(pixels) // (3 * w)
border = bytes.fromhex('cdcdc7')
xs, ys = [], []
for y in range(80, h):
    for x in range(w // 2, w):
        i = (y * w + x) * 3
        if pixels[i:i + 3] == border:
            xs.append(x); ys.append(y)
if xs:
    print(min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1)
PY
}

# A tall desktop: its picture fills the area's height, and the card's corner lies over it.
vnc_password secret12
server_display=$(free_display) || fail "no free display"
port=$(free_port)
start_xtigervnc "$server_display" "$port" 800x1000 "$work/server.log"
xsetroot -display ":$server_display" -solid "#3060c0" || fail "xsetroot failed"
launch LANG=en_US.UTF-8 LANGUAGE= VELMARQUIN_COLOR_SCHEME=light RFB_PHASE1_AUTOCONNECT="127.0.0.1:$port" \
  RFB_VNC_PASSWORD=secret12
rows_match "\\t1\\t0\\t0\\t1\\t"

# xev watches the server's root once a click made there shows; the log (appended to, so that
# emptying it works) starts empty after that.
DISPLAY=":$server_display" xev -root -event button >>"$work/xev.log" 2>&1 &
xev_pid=$!
pids+=($xev_pid)
# The probe is a middle click, which none of the checks below looks for.
server_click_seen() { DISPLAY=":$server_display" xdotool click 2 && grep -q "button 2," "$work/xev.log"; }
within 200 server_click_seen || fail "xev saw no click on the server's root"
: >"$work/xev.log"

# card_in SHOT: the settled window shows a card, its box in cx cy cw ch.
card_in() {
  settled_window_shot "$work/$1.rgb"
  read -r cx cy cw ch <<<"$(card "$work/$1.rgb" "$win_w")"
  [ -n "${cx:-}" ]
}
# right_click_reaches X Y: a right click there (window coordinates), again every 2 s until one
# does, reaches the server within 30 s. Clicks reach it in order, so a left click the program
# passed on before shows before it; the card's clicks are all left ones.
right_click_reaches() {
  xdotool mousemove --sync $((win_x + $1)) $((win_y + $2))
  within 300 right_click_arrives
}
right_click_arrives() { xdotool click 3 && within 20 grep -q 'button 3,' "$work/xev.log"; }
left_click_seen() { grep -q 'button 1,' "$work/xev.log"; }

case=shown
send_commands "transfers 1 7:50:100:report.pdf 8:100:100:notes.txt"
within 200 card_in shown || fail "no card: $(tail -5 "$log_file")"
# The session area lies right of the 300 px sidebar and its 5 px handle, below the 34 px caption.
area_x=305 area_y=34 area_w=$((win_w - 305)) area_h=$((win_h - 34))
[ "$cw" = 320 ] || problem "card width $cw"
[ $((cx + cw)) = $((area_x + area_w - 16)) ] || problem "card right edge $((cx + cw)), want $((area_x + area_w - 16))"
[ $((cy + ch)) = $((area_y + area_h - 16)) ] || problem "card bottom edge $((cy + ch)), want $((area_y + area_h - 16))"
# A click on the card's body stays off the picture.
xdotool mousemove --sync $((win_x + cx + 60)) $((win_y + cy + ch - 8)) click 1
right_click_reaches $((area_x + area_w / 2)) $((area_y + area_h / 2)) || problem "a click on the picture did not reach the server"
! left_click_seen || problem "a click on the card reached the server"

case=dragged
xdotool mousemove --sync $((win_x + cx + 100)) $((win_y + cy + 14)) mousedown 1
for step in 1 2 3 4 5; do
  xdotool mousemove --sync $((win_x + cx + 100 + step * 60)) $((win_y + cy + 14 + step * 60))
  sleep 0.1
done
xdotool mouseup 1
# dragged_into_corner: the settled window shows the card in the area's bottom-right corner.
dragged_into_corner() { card_in dragged && [ "$cx,$cy" = "$((area_x + area_w - 320)),$((area_y + area_h - ch))" ]; }
within 200 dragged_into_corner
dx=${cx:-} dy=${cy:-} dh=${ch:-}
[ -n "$dx" ] || fail "no card after the drag"
[ "$dx,$dy" = "$((area_x + area_w - 320)),$((area_y + area_h - dh))" ] ||
  problem "dragged card at $dx,$dy, want $((area_x + area_w - 320)),$((area_y + area_h - dh))"

case=closed
: >"$work/xev.log"
xdotool mousemove --sync $((win_x + dx + 296 + 10)) $((win_y + dy + 4 + 10)) click 1
card_gone() { ! card_in closed; }
within 200 card_gone || problem "the card is still shown"
right_click_reaches $((dx + 60)) $((dy + dh - 8)) || problem "a click where the card was did not reach the server"
! left_click_seen || problem "the close button's click reached the server"
stop_app

[ "$failures" -eq 0 ] || exit 1
echo PASS
