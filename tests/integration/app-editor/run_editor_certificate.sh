#!/usr/bin/env bash
# Runs the program on the display with_xvfb.sh gives it: an RDP host whose host file remembers a
# certificate is opened in the editor through the editor's callbacks (as the markup calls them);
# Forget and Cancel leave the file's certificate_fingerprint as it was, Forget and Save remove it
# and keep the rest of the host.
set -u
app=$1
. "$(dirname "$0")/../support/program.sh"
app_timeout=150 fail_tail=40 append_output=1 command_patience=600

scratch_folders control
program_env_without XDG_RUNTIME_DIR
program_env+=(XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb
  VELMARQUIN_TEST_CONTROL="$work/control")

bookmark() { find "$work/config" -path '*bookmarks/*.json' | head -n 1; }
# field NAME: the host file's top-level NAME, or "absent".
field() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1])).get(sys.argv[2], "absent"))' "$(bookmark)" "$1"; }
# The file is written anew by a save; wait for its NAME to read WANT.
wait_field() { within 300 field_is "$1" "$2"; }
field_is() { [ -n "$(bookmark)" ] && [ "$(field "$1")" = "$2" ]; }
bookmark_written() { [ -n "$(bookmark)" ]; }
# host_listed: the sidebar lists a host; its key in key.
host_listed() {
  ask hosts "$work/rows.txt"
  key=$(cut -f1 "$work/rows.txt" 2>/dev/null | head -n 1)
  [ -n "$key" ]
}

fingerprint=$(printf 'ab%.0s' $(seq 1 32))
launch
send_commands "bridge new_host" "bridge-set editor_name Server" "bridge-set editor_host server.test" \
  "bridge-set editor_port 3389" "bridge host_editor_saved"
within 300 bookmark_written || fail "no bookmark file was written"
stop_app
python3 - "$(bookmark)" "$fingerprint" <<'PY' || fail "the host file could not be changed"
import json, sys
path, fingerprint = sys.argv[1], sys.argv[2]
host = json.load(open(path))
host["protocol"] = "rdp"
host["certificate_fingerprint"] = fingerprint
json.dump(host, open(path, "w"))
PY

launch
within 300 host_listed || fail "the host is not listed"

send_commands "bridge host_edit $key" "bridge host_certificate_forget" "bridge host_editor_closed"
# Only a fixed wait shows that nothing writes the file; a longer one would only let a late write
# pass.
sleep 1
[ "$(field certificate_fingerprint)" = "$fingerprint" ] || fail "Forget and Cancel changed the file: $(field certificate_fingerprint)"

send_commands "bridge host_edit $key" "bridge host_certificate_forget" "bridge host_editor_saved"
wait_field certificate_fingerprint absent || fail "Forget and Save kept the certificate: $(field certificate_fingerprint)"
[ "$(field name)" = Server ] || fail "the host lost its name: $(field name)"
[ "$(field protocol)" = rdp ] || fail "the host lost its protocol: $(field protocol)"
stop_app
echo "ok"
