#!/usr/bin/env bash
# Runs the program on the display with_xvfb.sh gives it: a new RDP host is given a fixed size
# (without typing one), Scale 150 %, 16 bits, the desktop background off and the animations on,
# a program and its folder, through the editor's callbacks with their arguments as the markup
# passes them, and saved. The host file (read by python) holds each value, the size being the
# one Fixed gives.
set -u
app=$1
. "$(dirname "$0")/../support/program.sh"
app_timeout=150 fail_tail=40 command_patience=600

scratch_folders control
program_env_without XDG_RUNTIME_DIR
program_env+=(XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb
  VELMARQUIN_TEST_CONTROL="$work/control")

host_file() { find "$work/config" -path '*bookmarks/*.json' | head -n 1; }

launch
send_commands "bridge new_host" "bridge-set editor_name Server" "bridge-set editor_host server.test" \
  "bridge-set host_protocol 1" "bridge host_protocol_chosen 1" "bridge host_option_chosen resolution 2" "bridge host_option_chosen scale 3" \
  "bridge host_option_chosen colors 2" "bridge host_option_switched wallpaper false" \
  "bridge host_option_switched animations true" "bridge-set host_rdp_program notepad.exe" \
  'bridge-set host_rdp_folder C:\Users\Public' "bridge host_editor_saved"
host_written() { [ -n "$(host_file)" ]; }
within 300 host_written || fail "no host file was written"
python3 - "$(host_file)" <<'PY' || fail "the host file lacks a chosen value: $(cat "$(host_file)")"
import json, sys
host = json.load(open(sys.argv[1]))
rdp = host["rdp"]
checks = {
    "protocol": (host["protocol"], "rdp"),
    "size": (rdp["resolution"], {"fixed": {"width": 1280, "height": 800}}),
    "scale": (rdp["scale"], {"percent": 150}),
    "colours": (rdp["color_depth"], 16),
    "wallpaper": (rdp["experience"]["wallpaper"], False),
    "animations": (rdp["experience"]["animations"], True),
    "font smoothing": (rdp["experience"]["font_smoothing"], True),
    "program": (rdp["program"], {"command": "notepad.exe", "directory": "C:\\Users\\Public"}),
}
wrong = [f"{name}: {got!r}, not {want!r}" for name, (got, want) in checks.items() if got != want]
assert not wrong, "; ".join(wrong)
PY
stop_app
echo "ok"
