#!/usr/bin/env bash
# Runs the program under a private Xvfb, inside its own D-Bus session with a gnome-keyring-daemon,
# beside an Xtigervnc that asks for a VNC password. A host is typed into the editor by keyboard
# alone (xdotool), its password with it, and saved; a real double click on its sidebar row
# connects with the saved password, no sign-in card asked. Then, by case:
# - password: Delete removes the host file, its secret and its recent entries, while the open
#   session goes on;
# - clipboard: saved with Clipboard off, a text put on the local clipboard (xclip) never reaches
#   the server and one the server puts there never reaches the program; with it on again, the
#   next session's texts cross both ways;
# - view-only: saved with Start view only, keys typed over the picture never reach the server
#   (xev on its display); with it off again, the next session's do.
set -u
app=$1 case=$2
if [ -z "${VELMARQUIN_IN_DBUS:-}" ]; then
  VELMARQUIN_IN_DBUS=1 exec dbus-run-session -- "$0" "$@" 2> >(grep -v 'Failed to set fd limit' >&2)
fi
. "$(dirname "$0")/../support/program.sh"
app_timeout=200 fail_tail=40 command_patience=600

secret=secret12
scratch_folders control
export HOME="$work/home"
printf %s keyring-pw | env XDG_RUNTIME_DIR="$work/run" gnome-keyring-daemon --unlock --components=secrets \
  >"$work/keyring.env" 2>"$work/keyring.log" || fail "gnome-keyring-daemon did not start: $(cat "$work/keyring.log")"
keyring_pid=$(sed -n 's/^GNOME_KEYRING_PID=//p' "$work/keyring.env")
[ -n "$keyring_pid" ] && pids+=("$keyring_pid")

vnc_password "$secret"
n=$(free_display) || fail "no free display"
start_xvfb "$n" || fail "Xvfb did not start"
export DISPLAY=":$n"
program_env+=(DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS"
  VELMARQUIN_LOG="info,velmarquin::app=debug" VELMARQUIN_TEST_CONTROL="$work/control")
server=$(free_display) || fail "no free display"
port=$(free_port)
start_xtigervnc "$server" "$port" 640x480 "$work/server.log"
xsetroot -display ":$server" -solid "#3366cc"

host_file() { find "$work/config" -path '*bookmarks/*.json' | head -n 1; }
field() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1])).get(sys.argv[2], ""))' "$(host_file)" "$1"; }
# wait_field NAME VALUE: the host file's NAME reads VALUE within 20 s.
wait_field() { within 200 field_reads "$1" "$2" || fail "the host file's $1 is '$(field "$1")', not '$2'"; }
field_reads() { [ -n "$(host_file)" ] && [ "$(field "$1")" = "$2" ]; }
keys() {
  xdotool windowfocus --sync "$window" 2>/dev/null
  xdotool "$@" || fail "xdotool failed"
  sleep 0.3
}
# save_by_keyboard TABS: Ctrl+N, the name, the host, the server's port and the password; then
# TABS steps on from the password field, Space on the switch found there, and back; Return saves.
save_by_keyboard() {
  local steps=()
  for _ in $(seq 1 "$1"); do steps+=(Tab); done
  # Keys typed before the field they mean has the focus are lost: each waits for it.
  keys key ctrl+n
  focused name_field
  keys type Studio
  keys key Tab Tab
  focused host_field
  keys type 127.0.0.1
  keys key Tab ctrl+a
  focused port_field
  keys type "$port"
  keys key Tab Tab
  focused password_field
  keys type --delay 30 "$secret"
  if [ "$1" -gt 0 ]; then
    keys key "${steps[@]}" space
    keys key "${steps[@]/#/shift+}"
    focused password_field
  fi
  keys key Return
  wait_field port "$port"
  ref=$(field credential_ref)
  [ -n "$ref" ] || fail "the host file has no credential_ref: $(cat "$(host_file)")"
  within 200 keyring_holds "$secret" || fail "the keyring does not hold the password"
  listed '^b:[0-9a-f-]{36}\t'
  key=$(grep -o -P '^b:[0-9a-f-]{36}' "$work/rows.txt" | head -n 1)
}
keyring_holds() { [ "$(secret-tool lookup target "$ref")" = "$1" ]; }
# open_by_double_click TITLE: a double click on the first row of the list, the saved host's,
# opens a tab that signs in without asking.
open_by_double_click() {
  local asked
  asked=$(grep -c "waiting for sign-in" "$log_file" 2>/dev/null)
  window_geometry Velmarquin "$DISPLAY" || fail "no window"
  xdotool mousemove --sync $((win_x + 150)) $((win_y + 128)) || fail "xdotool failed"
  xdotool click --repeat 2 --delay 80 1 || fail "xdotool failed"
  rows_match "^Studio\t1\t0\t0\t1\t\$"
  [ "$(grep -c "waiting for sign-in" "$log_file")" = "${asked:-0}" ] || fail "the saved password was not used"
}
# over_picture: the pointer rests over the session's picture.
over_picture() {
  xdotool mousemove --sync $((win_x + win_w * 68 / 100)) $((win_y + win_h * 52 / 100)) || fail "xdotool failed"
}
# set_option KEY on|off: the host edited through the editor's callbacks and saved.
set_option() {
  send_commands "bridge host_edit $key" "bridge host_option_switched $1 $2" "bridge host_editor_saved"
}
clipboard_of() { timeout 2 xclip -o -selection clipboard -display ":$server" 2>/dev/null; }
local_clipboard() { timeout 2 xclip -o -selection clipboard 2>/dev/null; }
# server_clipboard TEXT: xclip keeps the server display's clipboard while it runs.
server_clipboard() {
  printf '%s' "$1" >"$work/server-clip.txt"
  xclip -quiet -selection clipboard -display ":$server" -i "$work/server-clip.txt" >/dev/null 2>&1 &
  pids+=($!)
}
# own_clipboard TEXT: xclip keeps the program's display's clipboard while it runs.
own_clipboard() {
  [ -n "${owner_pid:-}" ] && stop_pid "$owner_pid"
  printf '%s' "$1" >"$work/clip.txt"
  xclip -quiet -selection clipboard -i "$work/clip.txt" >/dev/null 2>&1 &
  owner_pid=$!
  pids+=("$owner_pid")
}

# xev_ready: xev on the server's root shows a key typed there; its log (appended to, so that
# emptying it works) is emptied then.
xev_ready() {
  xev -display ":$server" -root -event keyboard >>"$work/xev.log" 2>&1 &
  pids+=($!)
  within 200 xev_saw_probe || fail "xev on the server saw no key"
  : >"$work/xev.log"
}
xev_saw_probe() { DISPLAY=":$server" xdotool key F12 && grep -q '^KeyRelease' "$work/xev.log"; }

launch
wait_for_window
# The window's markup is loaded once the test control answers.
within 300 texts || fail "the program does not answer"

case $case in
password)
  save_by_keyboard 0
  open_by_double_click
  listed "^h:recent\t"
  recent_holds() {
    recent=$(find "$work/config" -name recent.json | head -n 1)
    [ -n "$recent" ] && grep -q "$port" "$recent"
  }
  within 200 recent_holds || fail "the session is not in recent.json: $(cat "$recent")"
  send_commands "bridge host_edit $key" "bridge host_delete_asked" "bridge host_delete_confirmed"
  no_host_file() { [ -z "$(host_file)" ]; }
  within 200 no_host_file || fail "Delete kept the host file"
  within 200 keyring_holds "" || fail "Delete kept the password in the keyring"
  not_recent() { ! grep -q "$port" "$recent"; }
  within 200 not_recent || fail "Delete kept the recent entry: $(cat "$recent")"
  no_recent_row() { ask hosts "$work/rows.txt" && ! grep -q -P "^r:|^h:recent" "$work/rows.txt"; }
  within 200 no_recent_row || fail "the sidebar still lists a recent entry: $(cat "$work/rows.txt")"
  rows_match "^Studio\t1\t0\t0\t1\t\$"
  grep -q "Connections: closed" "$work/server.log" && fail "the session ended with its host"
  ;;
clipboard)
  save_by_keyboard 5
  wait_field clipboard False
  open_by_double_click
  own_clipboard "not for the host"
  # Only a fixed wait shows that nothing crosses; a longer one would only let a late copy pass.
  sleep 3
  [ "$(clipboard_of)" = "not for the host" ] && fail "the clipboard reached the server with Clipboard off"
  server_clipboard "not for the program"
  sleep 3
  [ "$(local_clipboard)" = "not for the program" ] && fail "the server's clipboard reached the program with Clipboard off"
  send_commands "close 1"
  set_option clipboard true
  wait_field clipboard True
  open_by_double_click
  own_clipboard "for the host"
  server_holds() { [ "$(clipboard_of)" = "$1" ]; }
  within 200 server_holds "for the host" || fail "the clipboard did not reach the server with Clipboard on"
  server_clipboard "for the program"
  program_holds() { [ "$(local_clipboard)" = "$1" ]; }
  within 200 program_holds "for the program" || fail "the server's clipboard did not reach the program with Clipboard on"
  ;;
view-only)
  save_by_keyboard 4
  wait_field view_only True
  open_by_double_click
  xev_ready
  over_picture
  keys key shift q w
  send_commands "close 1"
  set_option view-only false
  wait_field view_only False
  open_by_double_click
  over_picture
  keys key shift q
  wait_for_line "keysym 0x71, q" "$work/xev.log" 200 || fail "no key reached the server with view only off"
  # The server takes a session's keys before its end, so any of the view-only session's would
  # show before this one's: one Shift and one q pressed, and no w.
  presses=$(grep -A 2 '^KeyPress event' "$work/xev.log" | grep -o 'keysym 0x[0-9a-f]*, [A-Za-z_]*' | tr '\n' '|')
  [ "$presses" = "keysym 0xffe1, Shift_L|keysym 0x71, q|" ] ||
    fail "a key reached the server in the view-only session: $presses"
  ;;
esac
stop_app
echo "ok"
