#!/usr/bin/env bash
# Runs the program under a private Xvfb with scratch folders and no password in its environment,
# opens a tab to an Xtigervnc server (or to the scripted host of the Apple kind) through the test
# control folder or a saved host by a double click on its row, and answers the sign-in and join
# cards with real key presses and clicks.
set -u
app=$1 case=$2 apple_host=${3:-}
# The keyring case runs on a private session bus with an unlocked keyring of its own.
[ "$case" = keyring ] && exec dbus-run-session -- "$0" "$app" keyring-session 2> >(grep -v 'Failed to set fd limit' >&2)
. "$(dirname "$0")/../support/program.sh"
app_timeout=200 fail_tail=40

secret=secret12 wrong=wrong-pw9 apple_secret=apple-pw7
scratch_folders frames control
vnc_password "$secret"
n=$(free_display) || fail "no free display"
start_xvfb "$n" || fail "Xvfb did not start"
display=":$n"
program_env+=(DISPLAY="$display" QT_QPA_PLATFORM=xcb VELMARQUIN_LOG="debug" VELMARQUIN_TEST_FRAME_DIR="$work/frames"
  VELMARQUIN_TEST_CONTROL="$work/control")

# start_server SECURITY_TYPES [GEOMETRY]: an Xtigervnc on a free port and display that does not
# lock out a client after refused passwords; its display in server, its port in port.
start_server() {
  server=$(free_display) || fail "no display"
  port=$(free_port)
  Xtigervnc ":$server" -geometry "${2:-640x480}" -depth 24 -rfbport "$port" -localhost=1 -interface 127.0.0.1 \
    -PasswordFile "$work/passwd" -SecurityTypes "$1" -BlacklistThreshold 1000 -AlwaysShared=1 -nolisten tcp \
    >>"$work/server.log" 2>&1 &
  pids+=($!)
  wait_for_x_socket "$server" "$!" || fail "Xtigervnc did not start: $(cat "$work/server.log")"
  xsetroot -display ":$server" -solid "#3366cc"
}
# keys ARG...: xdotool on the program's display, the pointer resting over the session area, where
# no keyboard grab may keep the keys from the card.
keys() {
  window_geometry Velmarquin "$display" || fail "no window"
  DISPLAY=$display xdotool mousemove $((win_x + win_w * 68 / 100)) $((win_y + win_h * 80 / 100)) || fail "xdotool failed"
  DISPLAY=$display xdotool "$@" || fail "xdotool failed"
}
# shows_server: the window's session area shows the server's colour, within 30 s.
shows_server() { DISPLAY=$display shows_colour 3366CC; }
# shows_server_exactly: the session area, the size of the server's screen at the area's corner,
# equals the server's screen as xwd reads it, within 30 s. The pointer rests on the sidebar, so no
# remote pointer is drawn over the picture.
shows_server_exactly() {
  local n=
  xwd -root -silent -display ":$server" | convert xwd:- "ppm:$work/server.ppm" || fail "xwd failed"
  within 300 area_is_server || fail "the session area differs from the server's screen in $n pixels"
}
# area_is_server: a shot taken now shows the server's screen in the session area; the pixels that
# differ in n.
area_is_server() {
  window_geometry Velmarquin "$display" || fail "no window"
  DISPLAY=$display xdotool mousemove $((win_x + 150)) $((win_y + 400)) || fail "xdotool failed"
  xwd -root -silent -display "$display" |
    convert xwd:- -crop "$area_size+$((win_x + 305))+$((win_y + 34))" +repage "ppm:$work/area.ppm" ||
    fail "no screenshot"
  n=$(differing_beside_toolbar "$work/area.ppm" "$work/server.ppm")
  [ "$n" = 0 ]
}
# open_saved_by_mouse: a double click on the first row of the sidebar's list, which starts at
# y 106 with rows 44 high.
open_saved_by_mouse() {
  window_geometry Velmarquin "$display" || fail "no window"
  DISPLAY=$display xdotool mousemove --sync $((win_x + 150)) $((win_y + 128)) click --repeat 2 --delay 80 1 ||
    fail "xdotool failed"
}
# start_apple_host PLAY [NAME]: the scripted host of the Apple kind on a free port (in port),
# expecting the account "bob" and apple_secret; what it reaches in $work/NAME.log (host.log).
start_apple_host() {
  local name=${2:-host}
  "$apple_host" "$1" bob "$apple_secret" "$work/$name.port" >"$work/$name.log" 2>&1 &
  pids+=($!)
  wait_for_file "$work/$name.port" || fail "the scripted host did not start: $(cat "$work/$name.log")"
  port=$(cat "$work/$name.port")
}
# host_reached LINE [NAME]: the scripted host printed LINE within 20 s, and nothing went wrong
# there.
host_reached() {
  local log="$work/${2:-host}.log"
  wait_for_line "^$1\$" "$log" || fail "the host did not reach '$1': $(cat "$log")"
  grep -q "^failure" "$log" && fail "the host: $(cat "$log")"
  return 0
}
# apple_sign_in PLAY: the card for the account and password; the account, Return, the password,
# Return; the host reads them and sends its console record.
apple_sign_in() {
  start_apple_host "$1"
  open_tab
  rows_match "^127\\.0\\.0\\.1:$port\\t2\\t5\\t1\\t0\\ta\$"
  focused account_field
  keys type --delay 30 bob
  keys key Return
  keys type --delay 30 "$apple_secret"
  keys key Return
  host_reached "signed in"
  host_reached "console record sent"
}
join_card_shown() {
  rows_match "^127\\.0\\.0\\.1:$port\\t[0-9]+\\t[0-9]+\\t2\\t"
}
# accent_box: where the window shows the primary button's accent colour, as WxH+X+Y of the
# window, once two shots in a row show it at one place wider than 10 px (within 20 s; the last
# box, 0x0 when nowhere, after that). The pointer rests on the sidebar, so no hovered button
# changes its colour.
accent_box() {
  window_geometry Velmarquin "$display" || fail "no window"
  DISPLAY=$display xdotool mousemove $((win_x + 150)) $((win_y + 400)) || fail "xdotool failed"
  steady_box "$display" 5B62E8 "${win_w}x${win_h}+$win_x+$win_y"
}
# press_join: a click in the middle of the accent-coloured Join button.
press_join() {
  local box w h x y
  box=$(accent_box)
  IFS='x+' read -r w h x y <<<"$box"
  [ "${w:-0}" -gt 10 ] || fail "no Join button in the accent colour: '$box'"
  DISPLAY=$display xdotool mousemove --sync $((win_x + x + w / 2)) $((win_y + y + h / 2)) click 1 ||
    fail "xdotool failed"
}
# no_secret_logged: neither password appears in the log file or on stderr.
no_secret_logged() {
  grep -q -F -e "$secret" -e "$wrong" -e "$apple_secret" "$log_file" "$work/stderr.log" && fail "a password was logged"
  return 0
}
open_tab() {
  launch
  send_commands "connect 127.0.0.1:$port"
}
# no_tabs: the window has no tab left, within 60 s.
no_tabs() { within 600 no_tab_rows || fail "the tab stayed open: $(cat "$work/rows.txt" 2>/dev/null)"; }
no_tab_rows() { ask rows "$work/rows.txt" && [ -e "$work/rows.txt" ] && [ ! -s "$work/rows.txt" ]; }

# A saved host's key in the sidebar, the first column of its row, within 30 s.
saved_host_key() { within 300 host_key_listed || fail "no saved host is listed: $(cat "$work/hosts.txt" 2>/dev/null)"; }
host_key_listed() {
  ask hosts "$work/hosts.txt"
  key=$(grep -o -P '^b:[0-9a-f-]{36}' "$work/hosts.txt" 2>/dev/null | head -n 1)
  [ -n "$key" ]
}

# srp_sign_in PLAY PASSWORD: the SRP host's card, answered with the account and PASSWORD.
srp_sign_in() {
  start_apple_host "$1"
  open_tab
  host_reached "srp offered"
  rows_match "^127\\.0\\.0\\.1:$port\\t2\\t5\\t1\\t0\\ta\$"
  focused account_field
  keys type --delay 30 bob
  keys key Return
  keys type --delay 30 "$2"
  keys key Return
}
# engage_bar: the pointer on the collapsed session toolbar's handle at the session area's top
# centre, which engages the bar.
engage_bar() {
  window_geometry Velmarquin "$display" || fail "no window"
  DISPLAY=$display xdotool mousemove $((win_x + 305 + 975 / 2)) $((win_y + 34 + 7)) || fail "xdotool failed"
}
srp_note="Apple SRP: password never sent, screen and clipboard not encrypted"
# shown_now TEXT: the window shows a text element that reads TEXT; appears TEXT and goes TEXT:
# it does, or no longer does, within 30 s.
shown_now() {
  ask texts "$work/texts.txt"
  cut -f3 "$work/texts.txt" | grep -q -x -F "$1"
}
appears() { within 300 shown_now "$1"; }
goes() { within 300 not_shown_now "$1"; }
not_shown_now() { ask texts "$work/texts.txt" && ! cut -f3 "$work/texts.txt" | grep -q -x -F "$1"; }
# answer_account_card: the account and the password typed into the sign-in card.
answer_account_card() {
  focused account_field
  keys type --delay 30 bob
  keys key Return
  keys type --delay 30 "$apple_secret"
  keys key Return
}
multivariant_data=$(cd "$(dirname "$0")/../../../components/rfb-protocol/tests/data/multivariant" && pwd)
# shows_generators_picture TAB_ID: the tab's framebuffer, as the test control dumps it, is the
# MultiVariant generator's "updates" picture within its tolerance, within 30 s.
shows_generators_picture() {
  local off=
  within 300 is_generators_picture "$1" || fail "tab $1 is not the generator's picture: $off pixels off"
}
# is_generators_picture TAB_ID: a dump taken now is that picture; the pixels off in off.
is_generators_picture() {
  rm -f "$work/dump.ppm"
  send_commands "dump $1 $work/dump.ppm"
  wait_for_file "$work/dump.ppm"
  off=$(python3 - "$work/dump.ppm" "$multivariant_data/updates" <<'PY'
import sys
dump, case = sys.argv[1], sys.argv[2]
data = open(dump, "rb").read()
magic, size, depth, rgb = data.split(b"\n", 3)
w, h = map(int, size.split())
bgra, tolerance = open(case + ".bgra", "rb").read(), open(case + ".tolerance", "rb").read()
if (w, h) != (40, 24) or len(rgb) != w * h * 3:
    print(f"a {w}x{h} framebuffer")
    sys.exit()
print(sum(1 for i in range(w * h)
          if any(abs(rgb[i * 3 + c] - bgra[i * 4 + 2 - c]) > tolerance[i] for c in range(3))))
PY
)
  [ "$off" = 0 ]
}
# shows_matching PATTERN: the window shows a text element matching PATTERN within 30 s.
shows_matching() {
  within 300 matching_shown "$1" ||
    fail "the window shows nothing matching '$1': $(cut -f3 "$work/texts.txt" | tr '\n' '|')"
}
matching_shown() { ask texts "$work/texts.txt" && cut -f3 "$work/texts.txt" | grep -q -P "$1"; }
# cpu_ticks PID: the user and system clock ticks the process has used.
cpu_ticks() {
  awk '{ print $14 + $15 }' "/proc/$1/stat"
}
# core_free PID: over the next second the process used less than a third of a core; a derivation
# would use a whole one, 100 ticks a second.
core_free() {
  local before after
  before=$(cpu_ticks "$1")
  sleep 1
  after=$(cpu_ticks "$1")
  [ $((after - before)) -lt 30 ]
}
keyring_holds_secret() {
  HOME="$work/home" secret-tool search xdg:schema velmarquin.SavedPassword 2>/dev/null | grep -q -F "secret = $secret"
}
# unlock_prompt_shown: the keyring's prompt shows; its window in prompt.
unlock_prompt_shown() {
  prompt=$(DISPLAY=$display xdotool search --onlyvisible --class gcr-prompter 2>/dev/null | tail -n 1)
  [ -n "$prompt" ]
}

case $case in
keyring-session)
  printf %s keyring-pw | env HOME="$work/home" XDG_RUNTIME_DIR="$work/run" \
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$work/keyring.log" 2>&1 &
  keyring_pid=$!
  pids+=("$keyring_pid")
  . "$(dirname "$0")/../../../components/connection-store/tests/keyring_daemon.sh"
  wait_for_keyring "$keyring_pid" || fail "the keyring did not start"
  program_env+=(DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS")
  # The size of the session area with the default sidebar: the picture is shown at 1:1.
  area_size=975x766
  start_server VncAuth "$area_size"
  xsetroot -display ":$server" -mod 8 8 -fg "#c03030" -bg "#3366cc"
  launch
  send_commands "bridge new_host" "bridge-set editor_name Studio" "bridge-set editor_host 127.0.0.1" \
    "bridge-set editor_port $port" "bridge host_editor_saved"
  saved_host_key
  open_saved_by_mouse
  rows_match "^Studio\t2\t5\t1\t0\tv\$"
  # The password, then Tab to the save box, Space, and on past Cancel to Sign In.
  focused password_field
  keys type --delay 30 "$secret"
  keys key Tab space Tab Tab Return
  rows_match "^Studio\t1\t0\t0\t1\t\$"
  shows_server_exactly
  within 300 keyring_holds_secret || fail "the keyring holds no saved password"
  stop_app
  # The next open signs in with the saved password: no card.
  asked=$(grep -c "waiting for sign-in" "$log_file")
  launch
  saved_host_key
  open_saved_by_mouse
  rows_match "^Studio\t1\t0\t0\t1\t\$"
  shows_server_exactly
  [ "$(grep -c "waiting for sign-in" "$log_file")" = "$asked" ] || fail "the saved password was asked for again"
  stop_app
  # A new login: a new bus whose keyring starts locked. The read asks the keyring to unlock it;
  # its prompt, answered here, lets the saved password sign in without the card.
  stop_pid "$keyring_pid"
  bus=$(env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_RUNTIME_DIR="$work/run" DISPLAY="$display" \
    dbus-daemon --session --fork --print-address=1 --print-pid=1) || fail "no second session bus"
  bus_address=$(sed -n 1p <<<"$bus")
  pids+=("$(sed -n 2p <<<"$bus")")
  env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_RUNTIME_DIR="$work/run" DISPLAY="$display" \
    DBUS_SESSION_BUS_ADDRESS="$bus_address" gnome-keyring-daemon --foreground --components=secrets \
    >>"$work/keyring.log" 2>&1 &
  keyring_pid=$!
  pids+=("$keyring_pid")
  DBUS_SESSION_BUS_ADDRESS="$bus_address" wait_for_keyring "$keyring_pid" || fail "the keyring did not start again"
  asked=$(grep -c "waiting for sign-in" "$log_file")
  launch DBUS_SESSION_BUS_ADDRESS="$bus_address"
  saved_host_key
  open_saved_by_mouse
  prompt=
  within 300 unlock_prompt_shown || fail "no unlock prompt came for the saved password"
  DISPLAY=$display xdotool windowfocus --sync "$prompt" 2>/dev/null
  sleep 0.3
  keys type --delay 20 keyring-pw
  keys key Return
  rows_match "^Studio\t1\t0\t0\t1\t\$"
  [ "$(grep -c "waiting for sign-in" "$log_file")" = "$asked" ] || fail "the locked keyring's password was asked for"
  no_secret_logged
  ;;
password)
  start_server VncAuth
  open_tab
  rows_match "^127\\.0\\.0\\.1:$port\\t2\\t5\\t1\\t0\\tv\$"
  # A refused password: the card asks again with the host's reason, the field emptied.
  focused password_field
  keys type --delay 30 "$wrong"
  keys key Return
  wait_for_line "sign-in asked again id=1 rejection=\"?Authentication failure" "$log_file" ||
    fail "the refused password was not asked again"
  rows_match "^127\\.0\\.0\\.1:$port\\t2\\t5\\t1\\t0\\tv\$"
  focused password_field
  keys type --delay 30 "$secret"
  keys key Return
  rows_match "^127\\.0\\.0\\.1:$port\\t1\\t0\\t0\\t1\\t\$"
  shows_server
  no_secret_logged
  ;;
cancel)
  start_server VncAuth
  for how in button escape; do
    open_tab
    rows_match "^127\\.0\\.0\\.1:$port\\t2\\t5\\t1\\t0\\tv\$"
    if [ "$how" = escape ]; then
      keys key Escape
    else
      # Back from the password field wraps to the primary button, and once more to Cancel.
      keys key shift+Tab shift+Tab space
    fi
    wait_for_line "prompt cancelled.*sign-in" "$log_file" || fail "no 'prompt cancelled' ($how)"
    no_tabs
    stop_app
  done
  [ "$(grep -c "Connections: closed" "$work/server.log")" -ge 2 ] || fail "the server did not see the clients go"
  ;;
methods)
  start_server VncAuth,None
  open_tab
  rows_match "^127\\.0\\.0\\.1:$port\\t2\\t5\\t1\\t0\\tvn\$"
  # From the password field: back to the list, down to no security, on to Cancel and Connect.
  keys key shift+Tab
  keys key Down
  keys key Tab
  keys key Tab
  keys key Return
  rows_match "^127\\.0\\.0\\.1:$port\\t1\\t0\\t0\\t1\\t\$"
  wait_for_line "sign-in answered" "$log_file" || fail "no 'sign-in answered'"
  grep "sign-in answered" "$log_file" | grep -q -i "kind=\"\?no" || fail "not answered with no security: $(grep 'sign-in answered' "$log_file")"
  shows_server
  ;;
apple_console)
  apple_sign_in console
  join_card_shown
  press_join
  host_reached "virtual display chosen"
  wait_for_line "session choice answered.*virtual_display" "$log_file" || fail "no 'session choice answered'"
  no_secret_logged
  ;;
apple_no_console_command)
  # A record that permits neither console command is refused as malformed: the tab shows the
  # error, and no way to join is ever asked for.
  apple_sign_in no-console-command
  rows_match "^127\\.0\\.0\\.1:$port\\t3\\t[0-9]+\\t3\\t"
  wait_for_line "session failed: .*permits no console command" "$log_file" || fail "no failure for the record"
  grep -q "waiting for session choice" "$log_file" && fail "the join card was asked for"
  no_secret_logged
  ;;
apple_refusal)
  apple_sign_in refusal
  join_card_shown
  press_join
  host_reached "choice refused"
  wait_for_line "waiting for session choice.*previously_refused=true" "$log_file" ||
    fail "the refusal did not reach the session"
  join_card_shown
  press_join
  host_reached "virtual display chosen"
  ;;
apple_multivariant)
  # One program, two tabs: the generator's MultiVariant updates draw its picture; an update
  # whose first tile copies "the tile before" ends the second tab, and the first keeps its own.
  start_apple_host mvs
  good=$port
  start_apple_host mvs-bad bad
  bad=$port
  launch
  send_commands "connect 127.0.0.1:$good"
  rows_match "^127\\.0\\.0\\.1:$good\\t2\\t5\\t1\\t0\\ta\$"
  answer_account_card
  host_reached "updates sent"
  grep -q "^set encodings 1011,1002,6,16," "$work/host.log" ||
    fail "Adaptive did not ask for 1011 first: $(grep '^set encodings' "$work/host.log")"
  rows_match "^127\\.0\\.0\\.1:$good\\t1\\t0\\t0\\t1\\t\$"
  shows_generators_picture 1
  # A key over the picture of a window that holds no focus hands the session the keyboard; the
  # next tab's card gives it back, and its account must still reach the card.
  keys key shift
  wait_for_line "session keyboard grab" "$log_file" || fail "the first tab did not take the keyboard"
  send_commands "statistics on"
  shows_matching "^MultiVariant 100%\$"
  send_commands "statistics off"
  send_commands "connect 127.0.0.1:$bad"
  rows_match "^127\\.0\\.0\\.1:$bad\\t2\\t5\\t1\\t0\\ta\$"
  answer_account_card
  host_reached "updates sent" bad
  wait_for_line "session failed: .*MultiVariant tile index" "$log_file" || fail "the bad tile index did not end the session"
  rows_match "^127\\.0\\.0\\.1:$bad\\t3\\t"
  shows_matching "^The server broke the protocol\$"
  shows_matching "MultiVariant tile index"
  rows_match "^127\\.0\\.0\\.1:$good\\t1\\t0\\t0\\t1\\t\$"
  shows_generators_picture 1
  no_secret_logged
  ;;
apple_srp)
  srp_sign_in srp "$apple_secret"
  host_reached "signed in"
  host_reached "painted in the clear"
  rows_match "^127\\.0\\.0\\.1:$port\\t1\\t0\\t0\\t1\\t\$"
  DISPLAY=$display shows_colour 2050A0
  # Until the host rekeys, the engaged bar's note says what SRP leaves in the clear; once the
  # screen comes in records it goes.
  engage_bar
  appears "$srp_note" || fail "no SRP note before the rekey: $(cut -f3 "$work/texts.txt" | tr '\n' '|')"
  touch "$work/host.port.rekey"
  host_reached "painted in records"
  DISPLAY=$display shows_colour D02010
  engage_bar
  appears View || fail "the bar did not engage: $(cut -f3 "$work/texts.txt" | tr '\n' '|')"
  goes "$srp_note" || fail "the SRP note stayed after the rekey"
  wait_for_line "input events encrypted under the record key" "$log_file" || fail "the rekey did not reach the session"
  no_secret_logged
  ;;
apple_srp_wrong)
  srp_sign_in srp-wrong "$wrong"
  host_reached "evidence answered"
  wait_for_line "sign-in asked again id=1 rejection=" "$log_file" || fail "the refused account was not asked again"
  rows_match "^127\\.0\\.0\\.1:$port\\t2\\t5\\t1\\t0\\ta\$"
  no_secret_logged
  ;;
apple_srp_forged)
  srp_sign_in srp-forged "$apple_secret"
  host_reached "forged record sent"
  wait_for_line "session failed: encrypted record failed authentication, so the stream is corrupt or forged" "$log_file" ||
    fail "the forged record did not end the session"
  rows_match "^127\\.0\\.0\\.1:$port\\t3\\t[0-9]+\\t3\\t"
  shows_matching "^The server broke the protocol\$"
  shows_matching "encrypted record failed authentication"
  no_secret_logged
  ;;
apple_srp_close)
  # Closing the tab during ten million derivation iterations frees the core at once.
  srp_sign_in srp-slow "$apple_secret"
  host_reached "slow challenge sent"
  wait_for_line "the host asks for a slow password derivation" "$log_file" || fail "no slow derivation began"
  DISPLAY=$display click_text "×"
  wait_for_line "tab closed" "$log_file" || fail "the tab did not close"
  program=$(pgrep -P "$app_pid" | head -n 1)
  [ -n "$program" ] || fail "the program is gone"
  within 300 core_free "$program" || fail "the program kept a core busy after the tab closed"
  no_secret_logged
  ;;
esac
exit 0
