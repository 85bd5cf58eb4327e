#!/usr/bin/env bash
# run_idle.sh APP [SECONDS]: what wakes a static session, on the display of with_xvfb.sh, against
# an Xtigervnc whose screen never changes. In each state (the pointer resting on the picture, the
# statistics panel open, a second tab in front of the first) over SECONDS (10 by default): the UI
# and render threads wake at most twice between them (the engine's one-second statistics tick
# must not reach them while the snapshot stays the same, and nothing repaints), and all the
# program's threads together block and wake again at most twice a second per tab (the tick wakes
# the reactor and the session's loop) and a few times besides. The CPU this costs is printed; it is
# measured, beside TigerVNC's viewer, by the idle benchmark: on a virtual machine under load one
# wake-up alone costs a varying share of a core, so a CPU bound here would test the machine.
set -u
app=$1 seconds=${2:-10}
. "$(dirname "$0")/../support/program.sh"
app_timeout=$((seconds * 4 + 200)) fail_tail=30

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
settle() {
  local before
  for _ in $(seq 1 15); do
    before=$(wakes_of ui)
    sleep 3
    [ "$(wakes_of ui)" = "$before" ] && return 0
  done
}
# measure STATE TABS: one window of SECONDS once the state has settled.
measure() {
  settle
  kill -0 "$program" 2>/dev/null || fail "the program ended"
  local start cpu0 all0 ui0 end cpu1 all1 ui1
  start=$(date +%s%N) cpu0=$(cpu_ns) all0=$(wakes_of) ui0=$(wakes_of ui)
  sleep "$seconds"
  end=$(date +%s%N) cpu1=$(cpu_ns) all1=$(wakes_of) ui1=$(wakes_of ui)
  local ppm=$(((cpu1 - cpu0) * 1000000 / (end - start))) all=$((all1 - all0)) ui=$((ui1 - ui0))
  local bound=$((2 * $2 * (seconds + 1) + 4))
  printf '%-32s %2d.%03d %% of a core, %d wake-ups (at most %d), %d of the UI and render threads\n' "$1" \
    $((ppm / 10000)) $((ppm / 10 % 1000)) "$all" "$bound" "$ui"
  if [ "$ui" -gt 2 ]; then echo "FAIL ($1): the UI and render threads woke $ui times" >&2; failures=$((failures + 1)); fi
  if [ "$all" -gt "$bound" ]; then echo "FAIL ($1): $all wake-ups" >&2; failures=$((failures + 1)); fi
}

xdotool mousemove --sync "$centre_x" "$centre_y"
measure "pointer resting on the picture" 1
send_commands "statistics on"
measure "statistics panel open" 1
send_commands "statistics off" "connect 127.0.0.1:$port"
for _ in $(seq 1 100); do
  ask rows "$work/rows.txt"
  [ "$(grep -c -P "$live" "$work/rows.txt" 2>/dev/null)" = 2 ] && break
  sleep 0.1
done
[ "$(grep -c -P "$live" "$work/rows.txt")" = 2 ] || fail "no second live tab: $(cat "$work/rows.txt")"
measure "a second tab in the background" 2

[ "$failures" -eq 0 ] || exit 1
echo "PASS"
