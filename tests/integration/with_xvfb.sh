#!/usr/bin/env bash
# Runs a command with DISPLAY set to a private Xvfb that is stopped afterwards.
set -u
work=$(mktemp -d)
xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
. "$(dirname "${BASH_SOURCE[0]}")/support/x_servers.sh"
# Another display where the server ends at once (another took the number meanwhile) or its socket
# does not come within 30 s.
for _ in 1 2 3 4 5; do
  n=$(free_display) || break
  # -noreset: a program started again finds the server up, not starting over after the last one left.
  Xvfb ":$n" -screen 0 1280x800x24 -noreset -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  wait_for_x_socket "$n" "$xvfb_pid" 300 && break
  kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; xvfb_pid=
done
[ -n "$xvfb_pid" ] || { echo "no Xvfb display could be started" >&2; exit 1; }
mkdir -p "$work/run" && chmod 700 "$work/run"
DISPLAY=":$n" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1 "$@"
