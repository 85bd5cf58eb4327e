#!/usr/bin/env bash
# Runs the program on the display with_xvfb.sh gives it and drives the host editor by keyboard
# alone (xdotool): Ctrl+N, the name, Tab to the host field and its text, Tab on to the Clipboard
# switch, Space to turn it off, Tab past Reconnect and Cancel to Save, Space. The new host file
# (read by python) holds the typed name and host and the clipboard option off.
set -u
app=$1
. "$(dirname "$0")/../support/program.sh"
app_timeout=150 fail_tail=40

scratch_folders
program_env_without XDG_RUNTIME_DIR
program_env+=(XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb)

keys() {
  xdotool windowfocus --sync "$window" 2>/dev/null
  xdotool "$@"
  sleep 0.5
}

launch
for _ in $(seq 1 100); do window_geometry Velmarquin "$DISPLAY" 2>/dev/null && break; sleep 0.1; done
window=$(xdotool search --onlyvisible --name '^Velmarquin$' | head -n 1)
[ -n "$window" ] || fail "no window"
sleep 1
keys key ctrl+n
keys type Desk
# Name, Protocol, Host.
keys key Tab Tab
keys type desk.test
# Port, Account, Password, the Apple Session choice, High performance, Keep other viewers
# connected, Start view only, Clipboard.
keys key Tab Tab Tab Tab Tab Tab Tab Tab
keys key space
# Reconnect automatically, Cancel, Save.
keys key Tab Tab Tab
keys key space

host=
for _ in $(seq 1 50); do
  host=$(find "$work/config" -path '*bookmarks/*.json' | head -n 1)
  [ -n "$host" ] && break
  sleep 0.1
done
[ -n "$host" ] || fail "no host file was written"
python3 - "$host" <<'PY' || fail "the host file is not what was typed: $(cat "$host")"
import json, sys
host = json.load(open(sys.argv[1]))
assert host["name"] == "Desk", host["name"]
assert host["host"] == "desk.test", host["host"]
assert host["clipboard"] is False, host.get("clipboard")
PY
stop_app
echo "ok"
