#!/usr/bin/env bash
# Runs the program on the display with_xvfb.sh gives it, inside its own D-Bus session with a
# gnome-keyring-daemon: a new host whose password is typed into the editor by keyboard alone
# (xdotool) and saved with Return keeps the password in the keyring under its host file's
# credential_ref (secret-tool); Remove and Save take the password out of the keyring and the
# reference out of the file; Delete removes the host file.
set -u
app=$1
if [ -z "${VELMARQUIN_IN_DBUS:-}" ]; then
  VELMARQUIN_IN_DBUS=1 exec dbus-run-session -- "$0" "$@"
fi
. "$(dirname "$0")/../support/program.sh"
app_timeout=150 fail_tail=40 append_output=1 command_patience=600

scratch_folders control
program_env_without XDG_RUNTIME_DIR
program_env+=(XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb
  DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" VELMARQUIN_TEST_CONTROL="$work/control")

# A keyring of our own in the scratch home; a fresh one must be created unlocked, with a password.
export HOME="$work/home"
printf %s testpass | gnome-keyring-daemon --unlock --components=secrets >"$work/keyring.env" 2>"$work/keyring.log" ||
  fail "gnome-keyring-daemon did not start: $(cat "$work/keyring.log")"
keyring_pid=$(sed -n 's/^GNOME_KEYRING_CONTROL=.*//;s/^GNOME_KEYRING_PID=//p' "$work/keyring.env")
[ -n "$keyring_pid" ] && pids+=("$keyring_pid")

host_file() { find "$work/config" -path '*bookmarks/*.json' | head -n 1; }
field() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1])).get(sys.argv[2], ""))' "$(host_file)" "$1"; }
keys() {
  xdotool windowfocus --sync "$window" 2>/dev/null
  xdotool "$@"
  sleep 0.5
}

# password_saved: the host file is written with a credential_ref.
password_saved() { [ -n "$(host_file)" ] && [ -n "$(field credential_ref)" ]; }
password_removed() { [ -z "$(field credential_ref)" ]; }
host_gone() { [ -z "$(host_file)" ]; }

launch
wait_for_window
# The window at rest, so that it takes the keys.
settled_window_shot "$work/started.rgb"
keys key ctrl+n
# Keys typed before the field they mean has the focus are lost: each waits for it.
focused name_field
keys type Desk
keys key Tab Tab
focused host_field
keys type desk.test
# Port, Account, Password.
keys key Tab Tab Tab
focused password_field
keys type 's3cret pass'
keys key Return
within 300 password_saved
[ -n "$(host_file)" ] || fail "no host file was written"
ref=$(field credential_ref)
[ -n "$ref" ] || fail "the host file has no credential_ref: $(cat "$(host_file)")"
grep -q 's3cret' "$(host_file)" && fail "the password is in the host file"
[ "$(secret-tool lookup target "$ref")" = 's3cret pass' ] || fail "the keyring does not hold the password"

ask hosts "$work/rows.txt"
key=$(cut -f1 "$work/rows.txt" | head -n 1)
[ -n "$key" ] || fail "the host is not listed"
send_commands "bridge host_edit $key" "bridge host_editor_edited" "bridge host_editor_saved"
within 300 password_removed || fail "Remove and Save kept the credential_ref"
[ -z "$(secret-tool lookup target "$ref")" ] || fail "Remove and Save kept the password in the keyring"

send_commands "bridge host_edit $key" "bridge host_delete_asked" "bridge host_delete_confirmed"
within 300 host_gone || fail "Delete kept the host file"
stop_app
echo "ok"
