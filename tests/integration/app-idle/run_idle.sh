#!/usr/bin/env bash
# run_idle.sh APP [SECONDS]: what wakes a static session, on the display of with_xvfb.sh, against
# an Xtigervnc whose screen never changes. In each state (the pointer resting on the picture, the
# session toolbar open under the pointer and pinned, the statistics panel open, a second tab in
# front of the first) over SECONDS (10 by default): the UI and render threads wake at most twice
# between them (the engine's one-second statistics tick must not reach them while the snapshot
# stays the same, and nothing repaints), and all the program's threads together block and wake
# again at most twice a second per tab (the tick wakes the reactor and the session's loop) and a
# few times besides. No window holds a minute step of the sidebar's ages, a real change. The CPU this costs is printed; it is
# measured, beside TigerVNC's viewer, by the idle benchmark: on a virtual machine under load one
# wake-up alone costs a varying share of a core, so a CPU bound here would test the machine.
set -u
app=$1 seconds=${2:-10}
. "$(dirname "$0")/../support/program.sh"
app_timeout=$((seconds * 10 + 500)) fail_tail=30

[ -n "${DISPLAY:-}" ] || fail "no DISPLAY: run under with_xvfb.sh"
scratch_folders control
program_env+=(DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb VELMARQUIN_TEST_CONTROL="$work/control")

port=$(free_port)
server_display=$(free_display) || fail "no display for the server"
start_open_xtigervnc "$server_display" "$port" 960x720 "$work/server.log"
DISPLAY=":$server_display" xsetroot -solid '#3366cc' || fail "xsetroot failed"

launch RFB_PHASE1_AUTOCONNECT="127.0.0.1:$port"
live='\t1\t0\t0\t1\t'
rows_match "$live"
program=$(pgrep -P "$app_pid" -x velmarquin) || fail "no program process under $app_pid"
window_geometry Velmarquin "$DISPLAY" || fail "no window"
area_x=$((win_x + 305)) area_y=$((win_y + 34))
centre_x=$((area_x + 975 / 2)) centre_y=$((area_y + 766 / 2))

# The program's CPU in nanoseconds (the sum over its threads); the times its threads blocked and
# were woken again, all of them and those of the UI and render threads.
cpu_ns() { cat /proc/"$program"/task/*/schedstat 2>/dev/null | awk '{n += $1} END {printf "%.0f\n", n}'; }
wakes_of() {
  local task total=0
  for task in /proc/"$program"/task/*; do
    case ${1:-} in ui) grep -q -x -E 'velmarquin|QSGRenderThread' "$task/comm" 2>/dev/null || continue ;; esac
    total=$((total + $(awk '/^voluntary_ctxt_switches/ {print $2}' "$task/status" 2>/dev/null || echo 0)))
  done
  echo "$total"
}

failures=0
# settle: the UI and render threads sleep for three seconds in a row, within 45 s. A state just
# entered repaints, and the rates its last bytes moved fall to zero within two ticks; busy cores
# only draw that out.
settle() { within 450 slept_three_seconds; }
slept_three_seconds() {
  local before
  before=$(wakes_of ui)
  sleep 3
  [ "$(wakes_of ui)" = "$before" ]
}
# The sidebar's recent row ages on the minute, 45 s, 90 s, 150 s, ... after the connection that
# made it, and repaints its text then. noted_connection: a connection to date from, somewhere
# between the log's last "connecting" line and now (each connection is kept: whether a second
# one to the same host dates the row anew is not this case's concern). age_step_between FROM TO:
# a step may fall between those two times (epoch seconds).
connected_at=() live_at=()
noted_connection() {
  local line
  line=$(grep 'connecting id=' "$log_file" | tail -n 1)
  [ -n "$line" ] || fail "no connection in the log"
  connected_at+=("$(date -d "${line%% *}" +%s)") live_at+=("$EPOCHSECONDS")
}
age_step_between() {
  local step i
  for i in "${!connected_at[@]}"; do
    for step in 45 $(seq 90 60 3570); do
      [ $((connected_at[i] + step)) -le "$2" ] && [ $((live_at[i] + 1 + step)) -ge "$1" ] && return 0
    done
  done
  return 1
}
# clear_of_age_steps: no step falls within the window about to start.
clear_of_age_steps() {
  ! age_step_between $((EPOCHSECONDS - 1)) $((EPOCHSECONDS + seconds + 1)) && return 0
  sleep 1
  settle
  return 1
}
# measure STATE TABS: a window of SECONDS once the state has settled, and where no age step falls;
# a second one where the first saw too many wake-ups. Something rarer than that second window
# (a minute's timer) may fall in the first; anything that wakes the threads every few seconds
# fails both.
measure() {
  window "$@" && return 0
  window "$@" && return 0
  echo "FAIL ($1): both windows over the bound" >&2
  failures=$((failures + 1))
}
window() {
  settle
  within 1800 clear_of_age_steps
  kill -0 "$program" 2>/dev/null || fail "the program ended"
  local start cpu0 all0 ui0 end cpu1 all1 ui1 status=0
  start=$(date +%s%N) cpu0=$(cpu_ns) all0=$(wakes_of) ui0=$(wakes_of ui)
  sleep "$seconds"
  end=$(date +%s%N) cpu1=$(cpu_ns) all1=$(wakes_of) ui1=$(wakes_of ui)
  local ppm=$(((cpu1 - cpu0) * 1000000 / (end - start))) all=$((all1 - all0)) ui=$((ui1 - ui0))
  local bound=$((2 * $2 * (seconds + 1) + 4))
  printf '%-32s %2d.%03d %% of a core, %d wake-ups (at most %d), %d of the UI and render threads\n' "$1" \
    $((ppm / 10000)) $((ppm / 10 % 1000)) "$all" "$bound" "$ui"
  if [ "$ui" -gt 2 ]; then echo "over the bound ($1): the UI and render threads woke $ui times" >&2; status=1; fi
  if [ "$all" -gt "$bound" ]; then echo "over the bound ($1): $all wake-ups" >&2; status=1; fi
  return "$status"
}

noted_connection
xdotool mousemove --sync "$centre_x" "$centre_y"
measure "pointer resting on the picture" 1
# The session toolbar open under the pointer, then pinned open with the pointer back on the
# picture; unpinned again after.
xdotool mousemove --sync "$centre_x" $((area_y + 7))
measure "toolbar open under the pointer" 1
click_text Pin
xdotool mousemove --sync "$centre_x" "$centre_y"
measure "toolbar pinned" 1
click_text Pin
xdotool mousemove --sync "$centre_x" "$centre_y"
send_commands "statistics on"
measure "statistics panel open" 1
send_commands "statistics off" "connect 127.0.0.1:$port"
two_live() { ask rows "$work/rows.txt" && [ "$(grep -c -P "$live" "$work/rows.txt")" = 2 ]; }
within 600 two_live || fail "no second live tab: $(cat "$work/rows.txt")"
noted_connection
measure "a second tab in the background" 2

[ "$failures" -eq 0 ] || exit 1
echo "PASS"
