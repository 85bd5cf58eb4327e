#!/usr/bin/env bash
# Runs the program (on the DISPLAY with_xvfb.sh gives) against an Xtigervnc server on a free
# loopback port and reads the window's tab rows through the test control folder.
set -u
app=$1 case=$2
work=$(mktemp -d)
server_pid= app_pid=
fail() {
  echo "FAIL ($case): $*" >&2
  [ -f "$work/stderr.log" ] && tail -n 30 "$work/stderr.log" >&2
  exit 1
}
stop_pid() {
  [ -n "$1" ] || return 0
  kill "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}
cleanup() {
  stop_pid "$app_pid"
  stop_pid "$server_pid"
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
for _ in $(seq 1 50); do
  n=$((200 + RANDOM % 700))
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || break
done
echo secret12 | vncpasswd -f >"$work/passwd" 2>/dev/null || fail "vncpasswd failed"
Xtigervnc ":$n" -geometry 640x480 -depth 24 -rfbport "$port" -localhost=1 -interface 127.0.0.1 \
  -PasswordFile "$work/passwd" -SecurityTypes VncAuth -AlwaysShared=1 -nolisten tcp >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 1 100); do
  [ -e "/tmp/.X11-unix/X$n" ] && break
  kill -0 "$server_pid" 2>/dev/null || fail "Xtigervnc did not start: $(cat "$work/server.log")"
  sleep 0.1
done

mkdir -p "$work/home" "$work/config" "$work/state" "$work/tmp" "$work/control"
password=()
[ "$case" = connected ] && password=(RFB_VNC_PASSWORD=secret12)
env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" \
  XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" TMPDIR="$work/tmp" LIBGL_ALWAYS_SOFTWARE=1 DISPLAY="$DISPLAY" \
  VELMARQUIN_TEST_CONTROL="$work/control" RFB_PHASE1_AUTOCONNECT="127.0.0.1:$port" "${password[@]}" \
  timeout 50 "$app" >"$work/stderr.log" 2>&1 &
app_pid=$!

# rows_match PATTERN: the tab rows hold a line matching PATTERN within 20 s.
rows_match() {
  for _ in $(seq 1 100); do
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
    while [ -e "$work/control/commands" ]; do sleep 0.1; done
    rm -f "$work/rows.txt"
    echo "rows $work/rows.txt" >"$work/control/commands.new" && mv "$work/control/commands.new" "$work/control/commands"
    for _ in $(seq 1 20); do [ -e "$work/rows.txt" ] && break; sleep 0.1; done
    grep -q -P "$1" "$work/rows.txt" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "no tab row matches '$1': $(cat "$work/rows.txt" 2>/dev/null)"
}

# Title, status, progress, prompt, live, offered sign-in methods.
case $case in
  connected) rows_match "^127\\.0\\.0\\.1:$port\\t1\\t0\\t0\\t1\\t\$" ;;
  sign_in) rows_match "^127\\.0\\.0\\.1:$port\\t2\\t5\\t1\\t0\\tv\$" ;;
esac
[ "$(wc -l <"$work/rows.txt")" = 1 ] || fail "one tab, one row: $(cat "$work/rows.txt")"
echo "PASS ($case)"
