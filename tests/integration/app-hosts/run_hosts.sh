#!/usr/bin/env bash
# Runs the program on the display with_xvfb.sh gives it and scratch folders: a host added through
# the host editor's callbacks (as the markup calls them) is written to the bookmarks folder, is
# listed in the sidebar, and is listed again after the program restarts.
set -u
app=$1
. "$(dirname "$0")/../support/x_servers.sh"
work=$(mktemp -d)
app_pid=
fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/stderr.log" ] && tail -n 40 "$work/stderr.log" >&2
  exit 1
}
stop_app() {
  [ -n "$app_pid" ] || return 0
  stop_pid "$app_pid"
  app_pid=
}
cleanup() {
  stop_app
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home" "$work/config" "$work/state" "$work/tmp" "$work/control"
launch() {
  env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
    XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" TMPDIR="$work/tmp" DISPLAY="$DISPLAY" \
    QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1 VELMARQUIN_LOG="info,velmarquin::app=debug" \
    VELMARQUIN_TEST_CONTROL="$work/control" timeout 60 "$app" >>"$work/stderr.log" 2>&1 &
  app_pid=$!
}
# send_commands LINE...: one commands file, its lines run in order.
send_commands() {
  for _ in $(seq 1 100); do [ -e "$work/control/commands" ] || break; sleep 0.1; done
  printf '%s\n' "$@" >"$work/control/commands.new" && mv "$work/control/commands.new" "$work/control/commands"
}
# listed PATTERN: the sidebar lists a row matching it, within 10 s.
listed() {
  for _ in $(seq 1 50); do
    rm -f "$work/rows.txt"
    send_commands "hosts $work/rows.txt"
    for _ in $(seq 1 20); do [ -e "$work/rows.txt" ] && break; sleep 0.1; done
    grep -q -P "$1" "$work/rows.txt" 2>/dev/null && return 0
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
    sleep 0.2
  done
  fail "no row matches '$1': $(cat "$work/rows.txt" 2>/dev/null)"
}
bookmarks() { find "$work/config" -path '*bookmarks/*.json' | wc -l; }

launch
send_commands "bridge new_host" "bridge-set editor_name Studio" "bridge-set editor_host studio.test" \
  "bridge-set editor_port 5901" "bridge host_editor_saved"
for _ in $(seq 1 100); do [ "$(bookmarks)" = 1 ] && break; sleep 0.1; done
[ "$(bookmarks)" = 1 ] || fail "no bookmark file was written"
listed '^b:[0-9a-f-]{36}\tStudio\tstudio\.test:5901, vnc$'
stop_app

launch
listed '^b:[0-9a-f-]{36}\tStudio\tstudio\.test:5901, vnc$'
[ "$(wc -l <"$work/rows.txt")" = 1 ] || fail "more rows than the saved host: $(cat "$work/rows.txt")"
grep -q "hosts loaded" "$work/stderr.log" || fail "no 'hosts loaded' in the log"
echo "ok"
