#!/bin/bash
# A saved password across a restart of the login session: saved on one session bus with the
# keyring unlocked, then read on a new bus where gnome-keyring starts with it locked. The read
# must bring up the keyring's unlock prompt; this script answers it with the keyring's password,
# and in a third session dismisses it. $1 is the test binary.
set -euo pipefail
bin=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run" "$work/home"

# The server takes a free number itself (no other test can take it in between) and writes it
# once it accepts clients.
Xvfb -displayfd 3 -screen 0 1024x768x24 -noreset -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
started=$SECONDS
while [ ! -s "$work/display" ] && kill -0 "$xvfb_pid" 2>/dev/null && [ $((SECONDS - started)) -lt 60 ]; do
  sleep 0.1
done
[ -s "$work/display" ] || { echo "no Xvfb display could be started" >&2; cat "$work/xvfb.log" >&2; exit 1; }
display=":$(tr -d '\n' <"$work/display")"

# One login session: its own bus, gnome-keyring on it (unlocked with the password when $2 is
# "unlock"), then the phase's test; with an answer, the prompt is answered while the test waits.
session() {
  env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_RUNTIME_DIR="$work/run" DISPLAY="$display" \
    VELMARQUIN_TEST_KEYRING_PHASE="$1" \
    dbus-run-session -- bash -c '
      set -u
      bin=$1 phase=$2 start=$3 answer=$4
      if [ "$start" = unlock ]; then
        printf %s keyring-pass | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
      else
        gnome-keyring-daemon --foreground --components=secrets >/dev/null 2>&1 &
      fi
      daemon=$!
      . "$5"
      wait_for_keyring "$daemon" || exit 1
      "$bin" --gtest_filter="LockedKeyring.*" &
      test_pid=$!
      status=0
      if [ "$answer" != none ]; then
        # The prompt: the keyring prompter'"'"'s visible window with its password field focused.
        prompt=
        for _ in $(seq 600); do
          prompt=$(xdotool search --onlyvisible --class gcr-prompter 2>/dev/null | tail -n 1 || true)
          [ -n "$prompt" ] && break
          kill -0 "$test_pid" 2>/dev/null || break
          sleep 0.1
        done
        if [ -z "$prompt" ]; then
          echo "no unlock prompt came for the read of a locked keyring" >&2
          status=1
        else
          xdotool windowfocus --sync "$prompt" 2>/dev/null || true
          sleep 0.3
          if [ "$answer" = password ]; then
            xdotool type --delay 20 keyring-pass
            xdotool key Return
          else
            xdotool key Escape
          fi
        fi
      fi
      i=0
      while kill -0 "$test_pid" 2>/dev/null; do
        i=$((i + 1))
        if [ "$i" -gt 600 ]; then echo "the read did not end after the prompt" >&2; kill "$test_pid"; status=1; break; fi
        sleep 0.1
      done
      wait "$test_pid" || status=1
      kill "$daemon" 2>/dev/null || true
      wait "$daemon" 2>/dev/null || true
      exit "$status"
    ' sh "$bin" "$1" "$2" "$3" "$here/keyring_daemon.sh" 2> >(grep -v "Failed to set fd limit\|Activating service\|Successfully activated\|SpiRegistry" >&2)
}

session save unlock none
session unlock locked password
session refuse locked dismiss
