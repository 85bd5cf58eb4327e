#!/usr/bin/env bash
# Runs the program on the display with_xvfb.sh gives it and scratch folders: a host added through
# the host editor's callbacks (as the markup calls them) is written to the bookmarks folder, is
# listed in the sidebar, and is listed again after the program restarts.
set -u
app=$1
. "$(dirname "$0")/../support/program.sh"
app_timeout=60 fail_tail=40 append_output=1 command_patience=600

scratch_folders control
program_env_without XDG_RUNTIME_DIR
program_env+=(XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb
  VELMARQUIN_LOG="info,velmarquin::app=debug" VELMARQUIN_TEST_CONTROL="$work/control")

bookmarks() { find "$work/config" -path '*bookmarks/*.json' | wc -l; }

launch
send_commands "bridge new_host" "bridge-set editor_name Studio" "bridge-set editor_host studio.test" \
  "bridge-set editor_port 5901" "bridge host_editor_saved"
one_bookmark() { [ "$(bookmarks)" = 1 ]; }
within 300 one_bookmark || fail "no bookmark file was written"
listed '^b:[0-9a-f-]{36}\tStudio\tstudio\.test:5901, vnc$'
stop_app

launch
listed '^b:[0-9a-f-]{36}\tStudio\tstudio\.test:5901, vnc$'
[ "$(wc -l <"$work/rows.txt")" = 1 ] || fail "more rows than the saved host: $(cat "$work/rows.txt")"
grep -q "hosts loaded" "$work/stderr.log" || fail "no 'hosts loaded' in the log"
echo "ok"
