#!/usr/bin/env bash
# The program inside namespace A (its own Xvfb, bus and avahi-daemon) finds the peers of B: two
# services announced over DNS-SD (Office.Mac and one whose name is markup) and nmbd's DESKTOP-7.
# Read through the test control's "hosts" and "texts": the sidebar's Nearby section and the Nearby
# chip alone; a double click on Office.Mac opens the Xtigervnc in B at its announced address;
# Browse off empties the section and on fills it again; with the Remote Desktop check on,
# DESKTOP-7 is listed only while 10.77.0.2:3389 listens; the markup name is shown as it stands and
# nothing fetches the picture it names. Exit 77 (skipped) when namespaces cannot be made.
# Usage: run_program.sh PROGRAM
set -u
app=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/program.sh"
app_timeout=230 fail_tail=40
# avahi-daemon drops to its own user, which must reach the private bus sockets in here.
chmod 755 "$work"
T="$work/ns"
mkdir -m 755 "$T"
A=velA$$ B=velB$$
. "$here/namespaces.sh"
# A failure also shows the peers' logs.
eval "program_$(declare -f fail)"
fail() {
  local f
  for f in "$T"/*.log "$T"/*/*.log; do [ -f "$f" ] && { echo "--- $f"; tail -20 "$f"; } >&2; done
  program_fail "$@"
}
trap 'cleanup; ip netns del "$A" 2>/dev/null; ip netns del "$B" 2>/dev/null' EXIT
make_namespaces
# peer-b announces the one address 10.77.0.2.
ip -n "$B" addr del 10.77.0.3/24 dev vB
ip -n "$B" addr del 10.77.0.4/24 dev vB

markup_name="<img src=http://10.77.0.2:8080/x> Mac"
private_bus "$T/a"
private_bus "$T/b"
avahi_in "$B" vB peer-b "$T/b"
avahi_in "$A" vA peer-a "$T/a"
for service in "Office.Mac:5900" "$markup_name:5901"; do
  DBUS_SYSTEM_BUS_ADDRESS="unix:path=$T/b/system_bus_socket" \
    avahi-publish-service "${service%:*}" _rfb._tcp "${service##*:}" id=42 >>"$T/publisher.log" 2>&1 &
  pids+=($!)
done
start_nmbd
peer web python3 "$peers" listen 10.77.0.2 8080 "$T/web.log"
peer rdp python3 "$peers" listen 10.77.0.2 3389 "$T/rdp.log"
rdp_listener=${pids[-1]}
server=$(free_display) || fail "no free display"
# The size of the session area with the default sidebar: the picture is shown at 1:1.
area_size=975x766
ip netns exec "$B" Xtigervnc ":$server" -geometry "$area_size" -depth 24 -rfbport 5900 -interface 10.77.0.2 \
  -localhost=0 -SecurityTypes None -AlwaysShared=1 -nolisten tcp >>"$T/xtigervnc.log" 2>&1 &
pids+=($!)
wait_for_x_socket "$server" "$!" || fail "Xtigervnc did not start in B: $(cat "$T/xtigervnc.log")"
xsetroot -display ":$server" -mod 8 8 -fg "#c03030" -bg "#3366cc"
wait_for "$T/web.log" '^ready' 10 && wait_for "$T/rdp.log" '^ready' 10 || fail "the listeners did not start"

n=$(free_display) || fail "no free display"
ip netns exec "$A" Xvfb ":$n" -screen 0 1280x800x24 -noreset -nolisten tcp >>"$work/xvfb.log" 2>&1 &
pids+=($!)
wait_for_x_socket "$n" "$!" || fail "Xvfb did not start in A"
export DISPLAY=":$n"
scratch_folders control
program_env+=(DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb VELMARQUIN_LOG="debug" VELMARQUIN_TEST_CONTROL="$work/control"
  DBUS_SYSTEM_BUS_ADDRESS="unix:path=$T/a/system_bus_socket")
app_namespace=$A
launch

# rows_within SECONDS PATTERN: the sidebar's rows (key, name, detail) hold a line matching
# PATTERN within that time; rows_gone_within SECONDS PATTERN: none does within that time.
rows_within() { within $(($1 * 10)) rows_hold_line "$2"; }
rows_hold_line() {
  kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
  ask hosts "$work/rows.txt"
  grep -q -P "$1" "$work/rows.txt" 2>/dev/null
}
rows_gone_within() { within $(($1 * 10)) rows_lack_line "$2"; }
rows_lack_line() {
  ask hosts "$work/rows.txt"
  [ -e "$work/rows.txt" ] && ! grep -q -P "$1" "$work/rows.txt"
}
# area_is_server: the session area shows the server's screen (server.ppm), the pointer aside;
# the pixels that differ in differ.
area_is_server() {
  window_geometry Velmarquin "$DISPLAY" || fail "no window"
  xdotool mousemove $((win_x + 150)) $((win_y + 700)) || fail "xdotool failed"
  xwd -root -silent -display "$DISPLAY" |
    convert xwd:- -crop "$area_size+$((win_x + 305))+$((win_y + 34))" +repage "ppm:$work/area.ppm" || fail "no screenshot"
  differ=$(differing_beside_toolbar "$work/area.ppm" "$work/server.ppm")
  [ "$differ" = 0 ]
}
# row_dot_green: the row whose text is centred at window y at_y shows the connected green dot
# at its left; its green pixels in green.
row_dot_green() {
  window_geometry Velmarquin "$DISPLAY" || fail "no window"
  xwd -root -silent -display "$DISPLAY" | convert xwd:- "png:$work/sidebar.png" || fail "no screenshot"
  green=$(colour_count "$work/sidebar.png" "30x44+$win_x+$((win_y + at_y - 14))" 2E8F5E)
  [ "$green" -ge 12 ]
}
rows() { tr '\n' '|' <"$work/rows.txt"; }
office=$'^d:[^\t]+\tOffice\\.Mac\tpeer-b\\.local:5900, vnc$'
desktop=$'^d:[^\t]+\tDESKTOP-7\t10\\.77\\.0\\.2:3389, rdp$'
markup=$'^d:[^\t]+\t\\Q'"$markup_name"$'\\E\t'
nearby=$'^h:nearby\t'
# The whole section: both services and the Windows PC under the Nearby header.
section_listed() {
  local pattern
  for pattern in "$nearby" "$office" "$markup" "$desktop"; do
    rows_within "$1" "$pattern" || return 1
  done
}

section_listed 60 || fail "the Nearby section is not complete: $(rows)"
# The markup name is drawn as the text it is.
shows "$markup_name"

# The Nearby chip alone: only the three found rows, without the section's header.
click_nearby_chip() {
  local line
  texts
  # The chip lies above the list, whose section header reads the same.
  line=$(awk -F'\t' -v caption="$1" '$3 == caption' "$work/texts.txt" | sort -t$'\t' -k2,2n | head -n 1)
  [ -n "$line" ] || fail "no '$1' is shown"
  window_geometry Velmarquin "$DISPLAY" || fail "no window"
  xdotool mousemove --sync $((win_x + $(cut -f1 <<<"$line"))) $((win_y + $(cut -f2 <<<"$line"))) click 1 ||
    fail "xdotool failed"
}
click_nearby_chip Nearby
rows_gone_within 30 "$nearby" || fail "the Nearby chip kept the section header: $(rows)"
[ "$(grep -c -P '^d:' "$work/rows.txt")" = 3 ] && [ "$(wc -l <"$work/rows.txt")" = 3 ] ||
  fail "the Nearby chip does not list the three found hosts alone: $(rows)"
click_nearby_chip All
rows_within 30 "$nearby" || fail "All did not bring the section back: $(rows)"

# A double click on Office.Mac: A cannot resolve peer-b.local, so the announced address is used.
shows Office.Mac
window_geometry Velmarquin "$DISPLAY" || fail "no window"
xdotool mousemove --sync $((win_x + at_x)) $((win_y + at_y)) click --repeat 2 --delay 80 1 || fail "xdotool failed"
rows_match $'^Office\\.Mac\t1\t0\t0\t1\t$'
xwd -root -silent -display ":$server" | convert xwd:- "ppm:$work/server.ppm" || fail "xwd failed"
differ=
within 300 area_is_server || fail "the session area differs from Office.Mac's screen in $differ pixels"
# Its found row, with the tab live, shows the connected green dot at the row's left, as a saved
# host's row does (the light scheme's green).
shows Office.Mac
green=0
within 300 row_dot_green || fail "the found row of the live tab shows $green green pixels, not its dot"

# Settings (Ctrl+,): Browse off empties the section, on fills it again.
window_geometry Velmarquin "$DISPLAY" || fail "no window"
xdotool key ctrl+comma || fail "xdotool failed"
click_text "Browse the local network for Macs and Windows PCs"
wait_for_line "discovery stopped" "$log_file" || fail "Browse off did not stop discovery"
rows_gone_within 30 '^(d:|h:nearby)' || fail "Browse off kept found hosts: $(rows)"
click_text "Browse the local network for Macs and Windows PCs"
section_listed 60 || fail "Browse on did not fill the section again: $(rows)"

# The Remote Desktop check (on by default) lists DESKTOP-7 only while 10.77.0.2:3389 listens:
# once the listener is gone, the next check withdraws it; with the check off, it is listed again.
# A host is checked again every third 20 s round, so the withdrawal may take a minute and a round.
grep -q '^connection 10\.77\.0\.1' "$T/rdp.log" || fail "the listener saw no check"
stop_pid "$rdp_listener"
rows_gone_within 100 "$desktop" || fail "DESKTOP-7 stayed once Remote Desktop stopped answering: $(rows)"
rows_within 1 "$office" || fail "the check hid a Mac: $(rows)"
click_text "List a Windows PC only when Remote Desktop answers"
rows_within 45 "$desktop" || fail "DESKTOP-7 was not listed with the check off: $(rows)"

grep -q '^connection' "$T/web.log" && fail "something fetched the picture the markup name names"
exit 0
