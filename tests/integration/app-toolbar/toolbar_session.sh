# Sourced by the toolbar scripts: the program under a private Xvfb in the dark scheme, connected to
# an Xtigervnc whose display an xev window fills (black, so the bar's fill stands out over it),
# and the pointer, keys and screenshots on the program's display. The script sets app first.
. "$(dirname "${BASH_SOURCE[0]}")/../support/program.sh"
app_timeout=420 fail_tail=40

secret=secret12
scratch_folders control
vnc_password "$secret"
n=$(free_display) || fail "no free display"
start_xvfb "$n" || fail "Xvfb did not start"
display=":$n"
program_env+=(DISPLAY="$display" QT_QPA_PLATFORM=xcb VELMARQUIN_LOG="debug" VELMARQUIN_COLOR_SCHEME=dark
  VELMARQUIN_TEST_CONTROL="$work/control")

# start_server [open]: the Xtigervnc, asking for the password unless open, and its xev window
# unless the script sets bare_server.
start_server() {
  server=$(free_display) || fail "no display"
  port=$(free_port)
  if [ "${1:-}" = open ]; then
    start_open_xtigervnc "$server" "$port" 640x480 "$work/server.log"
  else
    start_xtigervnc "$server" "$port" 640x480 "$work/server.log"
  fi
  [ -n "${bare_server:-}" ] && return 0
  xev -display ":$server" -rv -geometry 640x480+0+0 -event keyboard -event button >"$work/xev.log" 2>&1 &
  pids+=($!)
}

shoot() { import -window root -display "$display" "$work/shot.png" 2>/dev/null || fail "no screenshot"; }
# The bar's fill as it shows over the server's picture, RRGGBB: over black in the dark scheme
# (alpha 0xF5) 1E1F22; a script over another colour or scheme sets it.
bar_fill=1e1f22
# bar_at X Y: the pixel of the last shot is the bar's fill or near.
bar_at() { colour_near "$(pixel_colour "$work/shot.png" "$1" "$2")" "$bar_fill"; }
point() { DISPLAY=$display xdotool mousemove "$1" "$2" || fail "xdotool failed"; }
click() { point "$1" "$2"; DISPLAY=$display xdotool click 1 || fail "xdotool failed"; }
keys() { DISPLAY=$display xdotool "$@" || fail "xdotool failed"; }
# engaged_in TENTHS: the bar is engaged (its fill below the collapsed handle) within that time.
engaged_in() { within "$1" engaged; }
# engaged, at_rest: a shot taken now shows the bar engaged, or only its handle.
engaged() { shoot; bar_at "$centre_x" $((area_y + 34)); }
at_rest() { shoot; bar_at $((centre_x - 40)) $((area_y + 7)) && ! bar_at "$centre_x" $((area_y + 34)); }

# engage: the pointer on the handle, the bar engaged.
engage() {
  point "$centre_x" $((area_y + 7))
  engaged_in 300 || fail "hovering did not engage the bar"
}

# pin: the bar engaged and pinned by the pin at its left end, once its left end stands still
# (the bar widens as it engages).
pin() {
  engage
  point "$centre_x" $((area_y + 2))
  bar_left=
  within 100 bar_left_still || fail "the bar's left end did not stand still: $bar_left"
  click $((bar_left + 20)) $((area_y + 18))
}
# bar_left_still: a shot taken now puts the bar's left end in bar_left where the last one did. The
# end is the start of the fill's run leftwards from the centre in the top padding (where no control
# shows its hover fill), the fill read there: that part of the bar may lie over the black
# letterbox, not the picture.
bar_left_still() {
  local last=$bar_left
  shoot
  read -r bar_left < <(python3 - "$work/shot.png" "$centre_x" $((area_y + 2)) <<'PY'
import subprocess, sys
path, centre, top = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
padding = subprocess.run(["convert", path, "-crop", f"1280x1+0+{top}", "+repage", "-depth", "8", "rgb:-"],
                         capture_output=True, check=True).stdout
want = padding[centre * 3:centre * 3 + 3]
def fill(x):
    return all(abs(padding[x * 3 + i] - w) <= 3 for i, w in enumerate(want))
left = centre
while left > 0 and fill(left - 1):
    left -= 1
print(left)
PY
)
  [ "$bar_left" = "$last" ]
}

# stays_engaged X Y: the pointer moved to X Y, every shot until 5 s later (twice the linger time)
# shows the bar engaged, as it does pinned; the last shot stays in $work/shot.png.
stays_engaged() {
  left_at=$(date +%s%N)
  point "$1" "$2"
  within 300 engaged_past_linger
}
engaged_past_linger() {
  engaged || fail "the pinned bar collapsed: $(pixel_colour "$work/shot.png" "$centre_x" $((area_y + 34))), not $bar_fill"
  [ $((($(date +%s%N) - left_at) / 1000000)) -ge 5000 ]
}

# The program's variables for open_session's launch beyond program_env.
launch_env=()
# open_session [open]: the program launched and connected to the server, signed in through the
# sign-in card unless open, the tab live; the session area's place in area_x, area_y, centre_x.
open_session() {
  launch "${launch_env[@]}"
  send_commands "connect 127.0.0.1:$port"
  local live="^127\\.0\\.0\\.1:$port\\t1\\t0\\t0\\t1\\t\$"
  if [ "${1:-}" = open ]; then
    rows_match "$live"
  else
    rows_match "^127\\.0\\.0\\.1:$port\\t2\\t5\\t1\\t0\\tv\$"
  fi
  # The session area with the sidebar open (x 305, y 34, 975 x 766); the bar hangs from its top.
  window_geometry Velmarquin "$display" || fail "no window"
  area_x=$((win_x + 305)) area_y=$((win_y + 34)) centre_x=$((win_x + 305 + 975 / 2))
  if [ "${1:-}" != open ]; then
    point $((area_x + 600)) $((area_y + 600))
    focused password_field
    keys type --delay 30 "$secret"
    keys key Return
    rows_match "$live"
  fi
}

# mark: what xev has shown so far; new_events: what it showed since.
mark() { marked=$(wc -l <"$work/xev.log"); }
new_events() { tail -n +"$((marked + 1))" "$work/xev.log"; }

# host_saw PATTERN [TENTHS]: xev shows a line matching PATTERN since the mark within TENTHS
# tenths of a second (10 s by default).
host_saw() { within "${2:-100}" host_saw_now "$1"; }
host_saw_now() { new_events | grep -q "$1"; }
# reaches_host KEY PATTERN [TENTHS]: a key and a click over the picture show xev a line matching
# PATTERN, as host_saw waits for it; a check that nothing arrives gives a short TENTHS.
reaches_host() {
  mark
  point $((area_x + 300)) $((area_y + 300))
  keys key "$1"
  click $((area_x + 300)) $((area_y + 300))
  host_saw "$2" "${3:-100}"
}
