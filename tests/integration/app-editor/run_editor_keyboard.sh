#!/usr/bin/env bash
# Runs the program on the display with_xvfb.sh gives it and drives the host editor by keyboard
# alone (xdotool): Ctrl+N, the name, Tab to the host field and its text, Tab on to the Clipboard
# switch, Space to turn it off, Tab past Reconnect and Cancel to Save, Space. The new host file
# (read by python) holds the typed name and host and the clipboard option off.
set -u
app=$1
. "$(dirname "$0")/../support/program.sh"
app_timeout=150 fail_tail=40

scratch_folders control
program_env_without XDG_RUNTIME_DIR
program_env+=(XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb
  VELMARQUIN_TEST_CONTROL="$work/control")

keys() {
  xdotool windowfocus --sync "$window" 2>/dev/null
  xdotool "$@"
  sleep 0.5
}

# host_written: the host file, in host.
host_written() {
  host=$(find "$work/config" -path '*bookmarks/*.json' | head -n 1)
  [ -n "$host" ]
}

launch
wait_for_window
# The window at rest, so that it takes the keys.
settled_window_shot "$work/started.rgb"
keys key ctrl+n
# Keys typed before the field they mean has the focus are lost: each waits for it.
focused name_field
keys type Desk
# Name, Protocol, Host.
keys key Tab Tab
focused host_field
keys type desk.test
# Port, Account, Password, the Apple Session choice, High performance, Keep other viewers
# connected, Start view only, Clipboard.
keys key Tab Tab Tab Tab Tab Tab Tab Tab
focused clipboard_switch
keys key space
# Reconnect automatically, Cancel, Save.
keys key Tab Tab Tab
focused save_button
keys key space

host=
within 300 host_written || fail "no host file was written"
python3 - "$host" <<'PY' || fail "the host file is not what was typed: $(cat "$host")"
import json, sys
host = json.load(open(sys.argv[1]))
assert host["name"] == "Desk", host["name"]
assert host["host"] == "desk.test", host["host"]
assert host["clipboard"] is False, host.get("clipboard")
PY
stop_app
echo "ok"
