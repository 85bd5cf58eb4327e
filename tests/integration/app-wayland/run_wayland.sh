#!/usr/bin/env bash
# run_wayland.sh APP VPTR VKBD APP_ID CASE: the program on Qt's Wayland platform under a headless
# sway (run as nobody, which sway needs when the test is root), with a virtual pointer and keyboard.
# - session: the window maps with the application id as its app id, the picture of an Xtigervnc
#   equals the server's screen (grim against xwd), and text typed over the picture arrives there.
# - keys: while the pointer rests on the picture the session holds the keyboard, and sway's
#   binding for Super+k does not fire while the host receives Super and k; with the pointer over
#   the sidebar the binding fires again.
# - clipboard: text copied on either side can be pasted on the other.
# - caption: a drag on the window's own caption moves it, one from its corner resizes it.
# - full_screen: the caption's full-screen button fills the output with the window.
set -u
app=$1 vptr=$2 vkbd=$3 app_id=$4 case=$5
. "$(dirname "$0")/../support/program.sh"
app_timeout=90 fail_tail=40

scratch_folders frames control
chmod 755 "$work"
mkdir -p "$work/sway-run" "$work/sway-home" "$work/fired"
chown nobody:nogroup "$work/sway-run" "$work/sway-home" "$work/fired"
chmod 700 "$work/sway-run"
cat >"$work/sway.conf" <<EOF
output HEADLESS-1 resolution 1600x1000 position 0 0 bg #203040 solid_color
default_border none
bindsym Mod4+k exec touch $work/fired/super-k
EOF
setpriv --reuid=nobody --regid=nogroup --clear-groups env -i PATH=/usr/bin:/bin HOME="$work/sway-home" \
  XDG_RUNTIME_DIR="$work/sway-run" WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
  WLR_HEADLESS_OUTPUTS=1 sway -c "$work/sway.conf" >"$work/sway.log" 2>&1 &
pids+=($!)
sway_up() { [ -S "$work/sway-run/wayland-1" ] && ls "$work"/sway-run/sway-ipc.*.sock >/dev/null 2>&1; }
within 300 sway_up || fail "sway did not start: $(tail -5 "$work/sway.log")"
wayland=(WAYLAND_DISPLAY="$work/sway-run/wayland-1" XDG_RUNTIME_DIR="$work/run")
swaymsg() { env SWAYSOCK="$(ls "$work"/sway-run/sway-ipc.*.sock)" swaymsg "$@"; }
# window_rect: where sway has the program's window, "x y width height".
window_rect() {
  swaymsg -t get_tree | python3 -c '
import json, sys
def find(node):
    if node.get("app_id") == sys.argv[1]:
        r = node["rect"]
        return "%d %d %d %d" % (r["x"], r["y"], r["width"], r["height"])
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        found = find(child)
        if found:
            return found
print(find(json.load(sys.stdin)) or "none")' "$app_id"
}

# The pointer and keyboard stay connected, each fed through a FIFO.
mkfifo "$work/pointer" "$work/keyboard"
env "${wayland[@]}" "$vptr" 1600 1000 <"$work/pointer" >"$work/vptr.log" 2>&1 &
pids+=($!)
sleep infinity >"$work/pointer" &
pids+=($!)
env "${wayland[@]}" "$vkbd" <"$work/keyboard" >"$work/vkbd.log" 2>&1 &
pids+=($!)
sleep infinity >"$work/keyboard" &
pids+=($!)
pointer() { echo "$*" >"$work/pointer"; }
keyboard() { echo "$*" >"$work/keyboard"; }

vnc_password secret12
server=$(free_display) || fail "no free display"
port=$(free_port)
# The size of the session area in a 1280 x 800 window: the picture is shown at 1:1.
start_xtigervnc "$server" "$port" 975x766 "$work/server.log"
DISPLAY=":$server" xsetroot -mod 8 8 -fg red -bg blue
program_env+=("${wayland[@]}" QT_QPA_PLATFORM=wayland VELMARQUIN_LOG="info,velmarquin::app=debug,velmarquin::input=debug"
  VELMARQUIN_TEST_FRAME_DIR="$work/frames" VELMARQUIN_TEST_CONTROL="$work/control")
launch RFB_PHASE1_AUTOCONNECT="127.0.0.1:$port" RFB_VNC_PASSWORD=secret12
wait_for_file "$work/frames/tab-1.ppm" || fail "no first complete picture"

# The window floats at a known place, so that the pointer finds the picture.
window_mapped() { swaymsg -t get_tree | grep -q "\"app_id\": \"$app_id\""; }
within 300 window_mapped || fail "no window with app id $app_id: $(swaymsg -t get_tree | grep app_id)"
swaymsg "[app_id=$app_id] floating enable, resize set 1280 800, move position 100 100" >/dev/null
# The session area starts below the caption, right of the default sidebar.
picture_x=$((100 + 305 + 100)) picture_y=$((100 + 34 + 100))
sidebar_x=$((100 + 100)) sidebar_y=$((100 + 400))

# rect_is "X Y WIDTH HEIGHT": sway has the window there within 30 s.
rect_is() { within 300 rect_now "$1"; }
rect_now() { [ "$(window_rect)" = "$1" ]; }
rect_is "100 100 1280 800" || fail "the window is at $(window_rect), not where it was put"

DISPLAY=":$server" xev -root -event keyboard >"$work/xev.log" 2>&1 &
pids+=($!)
# xev watches once a key pressed on the server itself shows.
xev_watching() { DISPLAY=":$server" xdotool key F12 && grep -q "keysym 0xffc9, F12" "$work/xev.log"; }
within 300 xev_watching || fail "xev does not watch the server's keys"

# on_picture, off_picture: the pointer moved onto the picture or the sidebar, once the session has
# taken the keyboard or given it back.
grabs() { grep -c "session keyboard $1" "$log_file"; }
on_picture() { pointer_to "$picture_x" "$picture_y" grab; }
off_picture() { pointer_to "$sidebar_x" "$sidebar_y" released; }
pointer_to() {
  local before
  before=$(grabs "$3")
  pointer "abs $1 $2"
  within 300 more_grabs "$3" "$before" || fail "the session's keyboard was not $3 at $1 $2"
}
more_grabs() { [ "$(grabs "$1")" -gt "$2" ]; }

picture_is_server() {
  env "${wayland[@]}" grim -g "$((picture_x - 100)),$((picture_y - 100)) 975x766" "$work/shot.png" 2>/dev/null ||
    fail "grim failed"
  convert "$work/shot.png" "ppm:$work/area.ppm"
  differing=$(differing_beside_toolbar "$work/area.ppm" "$work/server.ppm")
  [ "$differing" = 0 ]
}
pasted_here() {
  got=$(env "${wayland[@]}" timeout 2 wl-paste --no-newline 2>/dev/null)
  [ "$got" = "copied there" ]
}
corner_dragged() {
  local x y w h
  read -r x y w h <<<"$(window_rect)"
  [ "$x $y" = "300 200" ] && [ "$w" -le 1200 ] && [ "$w" -ge 1180 ] && [ "$h" -le 760 ] && [ "$h" -ge 750 ]
}

case $case in
full_screen)
  # The caption's full-screen button, the fourth from its right, fills the output.
  rect_is "100 100 1280 800" || fail "the window is at $(window_rect), not where sway put it"
  pointer "abs $((100 + 1280 - 4 * 46 + 23)) $((100 + 17))"
  pointer "sleep 100"
  pointer "click"
  rect_is "0 0 1600 1000" || fail "in full screen the window is at $(window_rect), not 0 0 1600 1000"
  ;;
session)
  xwd -root -silent -display ":$server" | convert xwd:- "ppm:$work/server.ppm"
  differing=
  within 300 picture_is_server || fail "the picture differs from the server's screen in $differing pixels"
  on_picture
  keyboard "type hello"
  for key in h e l o; do
    wait_for_line "keysym 0x[0-9a-f]*, $key)" "$work/xev.log" || fail "the host saw no $key: $(cat "$work/xev.log")"
  done
  ;;
keys)
  on_picture
  keyboard "down Super_L"
  keyboard "key k"
  keyboard "up Super_L"
  wait_for_line "keysym 0xffeb, Super_L" "$work/xev.log" || fail "the host saw no Super: $(cat "$work/xev.log")"
  wait_for_line "keysym 0x6b, k" "$work/xev.log" || fail "the host saw no k: $(cat "$work/xev.log")"
  # A binding that fires late passes this falsely; the wait cannot make it fail.
  sleep 0.5
  [ -e "$work/fired/super-k" ] && fail "sway's binding fired while the session held the keyboard"
  grep -q "the system key hook could not be installed" "$log_file" "$work/stderr.log" 2>/dev/null &&
    fail "the key hook was refused: $(grep -h "system key hook" "$log_file" "$work/stderr.log")"
  # Over the sidebar the compositor has its shortcuts back.
  off_picture
  keyboard "down Super_L"
  keyboard "key k"
  keyboard "up Super_L"
  within 300 test -e "$work/fired/super-k" || fail "sway's binding did not fire with the pointer off the picture"
  ;;
clipboard)
  # Copied on the compositor's side (wl-copy serves it while it runs), pasted on the host; then
  # copied on the host, pasted here.
  pointer "abs $picture_x $picture_y"
  env "${wayland[@]}" wl-copy --foreground "copied here" >/dev/null 2>&1 &
  pids+=($!)
  copier=$!
  expect_clipboard "$server" "copied here"
  stop_pid "$copier"
  own_clipboard "$server" "copied there"
  got=
  within 300 pasted_here || fail "the compositor's clipboard holds '$got', not 'copied there'"
  ;;
caption)
  # A drag on the caption moves the window; one from its bottom right corner resizes it.
  rect_is "100 100 1280 800" || fail "the window is at $(window_rect), not where sway put it"
  pointer "abs 700 115"
  pointer "down"
  pointer "sleep 100"
  for step in 1 2 3 4 5; do pointer "abs $((700 + step * 40)) $((115 + step * 20))"; pointer "sleep 50"; done
  pointer "up"
  rect_is "300 200 1280 800" || fail "the caption drag left the window at $(window_rect)"
  pointer "abs $((300 + 1280 - 3)) $((200 + 800 - 3))"
  pointer "sleep 100"
  pointer "down"
  pointer "sleep 100"
  for step in 1 2 3 4 5; do pointer "abs $((300 + 1280 - 3 - step * 20)) $((200 + 800 - 3 - step * 10))"; pointer "sleep 50"; done
  pointer "up"
  # The resize begins once the press has moved a little, so the first step may not count.
  within 300 corner_dragged ||
    fail "the corner drag left the window at $(window_rect), not about 300 200 1180 750"
  ;;
esac
exit 0
