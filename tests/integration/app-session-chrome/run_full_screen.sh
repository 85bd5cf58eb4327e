#!/usr/bin/env bash
# run_full_screen.sh APP: full screen by the caption's button, under a window manager (openbox on
# the program's private Xvfb), with a live tab of an Xtigervnc and the sidebar closed. Full screen
# covers the screen with the session: the caption hidden, the picture the screen's full height,
# the collapsed toolbar at the top. The pointer at the top edge brings the caption back over the
# session with the toolbar below it, leaving takes it away again, and the button leaves full
# screen.
set -u
app=$1
. "$(dirname "$0")/../support/program.sh"
app_timeout=240 fail_tail=40

scratch_folders control
n=$(free_display) || fail "no free display"
start_xvfb "$n" || fail "Xvfb did not start"
export DISPLAY=":$n"
env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/tmp" \
  DISPLAY="$DISPLAY" openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
window_manager_up() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
within 300 window_manager_up || fail "openbox did not start: $(cat "$work/openbox.log")"
program_env+=(DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb VELMARQUIN_LOG="info,velmarquin::app=debug"
  VELMARQUIN_COLOR_SCHEME=dark VELMARQUIN_TEST_CONTROL="$work/control")

server=$(free_display) || fail "no display"
port=$(free_port)
colour=3060c0
start_open_xtigervnc "$server" "$port" 640x480 "$work/server.log"
xsetroot -display ":$server" -solid "#$colour"
# The collapsed toolbar's fill, dark at alpha 0xF5, over the server's colour.
bar_fill=$(python3 -c "print(bytes(round((t * 0xF5 + u * 10) / 255) for t, u in
  zip(bytes.fromhex('1f2024'), bytes.fromhex('$colour'))).hex())")

point() { xdotool mousemove --sync "$1" "$2" || fail "xdotool failed"; }
shoot() { import -window root "$work/shot.png" 2>/dev/null || fail "no screenshot"; }
# near X Y RRGGBB: the last shot's pixel there is that colour, or within 3 of it.
near() { colour_near "$(pixel_colour "$work/shot.png" "$1" "$2")" "$3"; }
title="127.0.0.1:$port"
# The tab's title (in the caption) centred at window y in tab_y.
tab_at() {
  shows "$title"
  tab_y=$at_y
}
geometry_is() { window_geometry Velmarquin "$DISPLAY" && [ "$win_x,$win_y,${win_w}x$win_h" = "$1" ]; }
# The tab's title at window y, where the caption is shown (shown_y) or hidden above the window.
caption_at() { tab_at; [ "$tab_y" = "$1" ]; }
# The screen from y 0 down: the collapsed bar over the picture at TOP (14 high, sampled left of its
# mark), the picture below it.
bar_hangs_at() {
  shoot
  near 600 $(($1 + 7)) "$bar_fill" && near 600 $(($1 + 20)) "$colour"
}
# The picture's extent down the screen's column X (300 unless given), as "top bottom" of the
# server's colour.
picture_rows() {
  shoot
  convert "$work/shot.png" -crop "1x800+${1:-300}+0" +repage -depth 8 rgb:- | python3 -c "
import sys
raw, want = sys.stdin.buffer.read(), bytes.fromhex('$colour')
ys = [y for y in range(len(raw) // 3) if raw[y * 3:y * 3 + 3] == want]
print(f'{ys[0]} {ys[-1] + 1}' if ys else 'none')"
}
full_height() { [ "$(picture_rows)" = "0 800" ]; }

launch
send_commands "connect 127.0.0.1:$port"
rows_match "^127\\.0\\.0\\.1:$port\\t1\\t0\\t0\\t1\\t"
window=$(xdotool search --onlyvisible --name '^Velmarquin$' | head -n 1)
[ -n "$window" ] || fail "no window"
# A window smaller than the screen, so that full screen changes it.
xdotool windowsize "$window" 1000 640 windowmove "$window" 40 40 || fail "xdotool failed"
within 300 geometry_is "40,40,1000x640" || fail "the window is at $win_x,$win_y ${win_w}x$win_h, not 40,40 1000x640"

# The caption's sidebar toggle, at the left of the content column (right of the open sidebar).
point $((win_x + 305 + 17)) $((win_y + 17))
xdotool click 1 || fail "xdotool failed"
within 300 eval 'tab_at; [ "$at_x" -lt 300 ]' || fail "the sidebar did not close: the tab is at $at_x"
shown_y=$tab_y hidden_y=$((tab_y - 34))

# The full-screen button, the fourth from the right of the caption.
point $((win_x + win_w - 4 * 46 + 23)) $((win_y + 17))
xdotool click 1 || fail "xdotool failed"
wait_for_line "full screen requested" "$log_file" || fail "the button asked for no full screen"
within 300 geometry_is "0,0,1280x800" || fail "in full screen the window is at $win_x,$win_y ${win_w}x$win_h"
point 640 500
case="full screen"
within 300 caption_at "$hidden_y" || fail "the caption's tab is at y $tab_y, not hidden above the window"
within 300 full_height || fail "the picture spans rows $(picture_rows) of the column, not 0 800"
within 300 bar_hangs_at 0 || fail "no collapsed toolbar at y 0: $(pixel_colour "$work/shot.png" 600 7)"

case="top edge"
point 300 0
within 300 caption_at "$shown_y" || fail "the pointer at the top edge did not reveal the caption (tab at y $tab_y)"
within 300 bar_hangs_at 34 || fail "no collapsed toolbar at y 34: $(pixel_colour "$work/shot.png" 600 41)"
near 600 7 "$colour" && fail "the caption's strip shows the picture"

case="left"
point 640 500
within 300 caption_at "$hidden_y" || fail "the caption stays (tab at y $tab_y) after the pointer left"
within 300 bar_hangs_at 0 || fail "the toolbar did not return to y 0: $(pixel_colour "$work/shot.png" 600 7)"

case="leaving"
point 300 0
within 300 caption_at "$shown_y" || fail "the caption did not come back for the button"
# In full screen the window buttons are Minimize and Close only: the button is third from the right.
point $((1280 - 3 * 46 + 23)) 17
xdotool click 1 || fail "xdotool failed"
within 300 geometry_is "40,40,1000x640" || fail "after full screen the window is at $win_x,$win_y ${win_w}x$win_h"
point $((40 + 500)) $((40 + 400))
within 300 caption_at "$shown_y" || fail "the caption's tab is at y $tab_y after full screen"
# The area below the caption again: the picture from the caption's bottom to the window's.
within 300 eval '[ "$(picture_rows 340)" = "74 680" ]' ||
  fail "after full screen the picture spans rows $(picture_rows 340), not 74 680"
exit 0
