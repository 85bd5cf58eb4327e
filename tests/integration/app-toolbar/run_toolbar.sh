#!/usr/bin/env bash
# run_toolbar.sh APP: the session toolbar over a live tab: the handle at rest, engaged under the
# pointer, collapsed 2.5 s after the pointer left, kept open when pinned, and the picture still
# taking keys and clicks meanwhile. The program runs under a private Xvfb
# in the dark scheme; the server is an Xtigervnc with a VNC password, answered through the
# sign-in card, and an xev window on it shows what reaches the host.
set -u
app=$1
. "$(dirname "$0")/../support/program.sh"
app_timeout=120 fail_tail=40

secret=secret12
scratch_folders control
vnc_password "$secret"
n=$(free_display) || fail "no free display"
start_xvfb "$n" || fail "Xvfb did not start"
display=":$n"
program_env+=(DISPLAY="$display" QT_QPA_PLATFORM=xcb VELMARQUIN_LOG="debug" VELMARQUIN_COLOR_SCHEME=dark
  VELMARQUIN_TEST_CONTROL="$work/control")

server=$(free_display) || fail "no display"
port=$(free_port)
start_xtigervnc "$server" "$port" 640x480 "$work/server.log"
# Black, so that the bar's fill stands out over it.
xev -display ":$server" -rv -geometry 640x480+0+0 -event keyboard -event button >"$work/xev.log" 2>&1 &
pids+=($!)


shoot() { import -window root -display "$display" "$work/shot.png" 2>/dev/null || fail "no screenshot"; }
# bar_at X Y: the pixel is the bar's fill over black (dark scheme, alpha 0xF5): 1E1F22 or near.
bar_at() {
  local hex
  hex=$(pixel_colour "$work/shot.png" "$1" "$2")
  python3 -c "import sys; h='$hex'; want=(0x1e, 0x1f, 0x22)
sys.exit(0 if all(abs(int(h[i*2:i*2+2], 16) - w) <= 3 for i, w in enumerate(want)) else 1)"
}
point() { DISPLAY=$display xdotool mousemove "$1" "$2" || fail "xdotool failed"; }
click() { point "$1" "$2"; DISPLAY=$display xdotool click 1 || fail "xdotool failed"; }
keys() { DISPLAY=$display xdotool "$@" || fail "xdotool failed"; }
# engaged_in TENTHS: the bar is engaged (its fill below the collapsed handle) within that time.
engaged_in() {
  for _ in $(seq 1 "$1"); do
    shoot
    bar_at "$centre_x" $((area_y + 34)) && return 0
    sleep 0.1
  done
  return 1
}

launch
send_commands "connect 127.0.0.1:$port"
rows_match "^127\\.0\\.0\\.1:$port\\t2\\t5\\t1\\t0\\tv\$"
# The session area with the sidebar open (x 305, y 34, 975 x 766); the bar hangs from its top.
window_geometry Velmarquin "$display" || fail "no window"
area_x=$((win_x + 305)) area_y=$((win_y + 34)) centre_x=$((win_x + 305 + 975 / 2))
point $((area_x + 600)) $((area_y + 600))
keys type --delay 30 "$secret"
keys key Return
rows_match "^127\\.0\\.0\\.1:$port\\t1\\t0\\t0\\t1\\t\$"
sleep 1

# At rest the bar is the handle only.
shoot
bar_at $((centre_x - 40)) $((area_y + 7)) || fail "no collapsed handle at the top of the area"
bar_at "$centre_x" $((area_y + 34)) && fail "the bar is engaged at rest"
# The pointer on it engages it; leaving it, the bar stays for the linger time, then collapses.
point "$centre_x" $((area_y + 7))
engaged_in 30 || fail "hovering did not engage the bar"
point "$centre_x" $((area_y + 500))
# A shot is slow under load: the collapse lies between the last shot that shows the bar and the
# first that does not, each timed at its start.
left=$(date +%s%N) engaged_at=0 collapsed_at=
for _ in $(seq 1 60); do
  at=$((($(date +%s%N) - left) / 1000000))
  shoot
  bar_at "$centre_x" $((area_y + 34)) || { collapsed_at=$at; break; }
  engaged_at=$at
  sleep 0.1
done
[ -n "$collapsed_at" ] && [ "$collapsed_at" -ge 2000 ] && [ "$engaged_at" -le 3000 ] ||
  fail "the bar collapsed between $engaged_at and ${collapsed_at:-never} ms, not at 2.5 ± 0.5 s"

# Pinned, it stays while the pointer works the picture. Its left edge: the fill's run in the top padding.
point "$centre_x" $((area_y + 7))
engaged_in 30 || fail "hovering did not engage the bar"
# Over the top padding, where no control shows its hover fill.
point "$centre_x" $((area_y + 2))
sleep 0.3
shoot
# The bar's left edge: the run of its fill leftwards from the centre in the top padding.
read -r bar_left < <(python3 - "$work/shot.png" "$centre_x" $((area_y + 2)) <<'PY'
import subprocess, sys
path, centre, top = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def row(y):
    return subprocess.run(["convert", path, "-crop", f"1280x1+0+{y}", "+repage", "-depth", "8", "rgb:-"],
                          capture_output=True, check=True).stdout
def fill(p, x):
    return all(abs(p[x * 3 + i] - w) <= 3 for i, w in enumerate((0x1e, 0x1f, 0x22)))
padding = row(top)
left = centre
while left > 0 and fill(padding, left - 1):
    left -= 1
print(left)
PY
)
click $((bar_left + 20)) $((area_y + 18))
point "$centre_x" $((area_y + 500))
sleep 3
shoot
bar_at "$centre_x" $((area_y + 34)) || fail "the pinned bar collapsed"

# In Control, the default, keys and clicks over the picture reach the host.
reaches_host() {
  local before
  before=$(wc -l <"$work/xev.log")
  point $((area_x + 300)) $((area_y + 300))
  keys key "$1"
  click $((area_x + 300)) $((area_y + 300))
  sleep 1
  tail -n +"$((before + 1))" "$work/xev.log" | grep -q "$2"
}
reaches_host x "keysym 0x78, x" || fail "a key in Control did not reach the host"

exit 0
