#!/usr/bin/env bash
# Runs the program on the display of with_xvfb.sh, on a session bus of its own (dbus-run-session
# with session-bus.conf, which starts no service on demand) with a gnome-keyring-daemon: a host
# saved with a password keeps it in the keyring; with the keyring stopped, forgetting the host
# leaves the password behind, and the sidebar shows the red stale-password note below the chips.
set -u
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] || [ -z "${SIDEBAR_OWN_BUS:-}" ]; then
  SIDEBAR_OWN_BUS=1 exec dbus-run-session --config-file="$(dirname "$0")/session-bus.conf" -- "$0" "$@"
fi
app=$1
. "$(dirname "$0")/../support/program.sh"
app_timeout=60 fail_tail=40 command_patience=600

[ -n "${DISPLAY:-}" ] || fail "no DISPLAY: run under with_xvfb.sh"
scratch_folders control
program_env+=(DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb VELMARQUIN_LOG="info,velmarquin::app=debug"
  VELMARQUIN_TEST_CONTROL="$work/control" DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS")

printf keyring-pass | env HOME="$work/home" XDG_RUNTIME_DIR="$work/run" \
  gnome-keyring-daemon --unlock --components=secrets --foreground >"$work/keyring.log" 2>&1 &
keyring_pid=$!
pids+=("$keyring_pid")
keyring_up() { busctl --user list 2>/dev/null | grep -q org.freedesktop.secrets; }
within 300 keyring_up || fail "gnome-keyring-daemon did not take its bus name: $(cat "$work/keyring.log")"

launch
send_commands "bridge new_host" "bridge-set editor_name Studio" "bridge-set editor_host studio.invalid" \
  "bridge-set editor_port 5900" "bridge-set editor_password sekrit-77" "bridge host_editor_saved"
listed "^b:[0-9a-f-]{36}\tStudio\t"
key=$(grep -P '\tStudio\t' "$work/rows.txt" | cut -f1)
password_kept() { secret-tool search --all xdg:schema velmarquin.SavedPassword 2>/dev/null | grep -q .; }
within 300 password_kept || fail "the password is not in the keyring"

stop_pid "$keyring_pid"
send_commands "bridge host_edit $key" "bridge host_delete_asked" "bridge host_delete_confirmed"
wait_for_line "the password for the forgotten host is still in the credential store" "$work/stderr.log" ||
  fail "forgetting the host reported no password left behind"

window_geometry Velmarquin "$DISPLAY" || fail "no window"
red=0
red_note() {
  import -window root "$work/root.png" 2>/dev/null &&
    red=$(colour_count "$work/root.png" "285x40+$((win_x + 10))+$((win_y + 106))" C9434B 5)
  [ "$red" -ge 20 ]
}
within 300 red_note || fail "no red note below the chips ($red pixels)"
echo "ok"
