#!/bin/sh
# Runs the Secret Service tests twice: with no session bus at all (every operation must report the
# store as unavailable and write nothing), then against a private gnome-keyring-daemon on a private
# session bus with a scratch HOME. $1 is the test binary.
set -eu
bin=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/nobus-home" "$scratch/run"
chmod 700 "$scratch/run" "$scratch/home" "$scratch/nobus-home"

env -i PATH=/usr/bin:/bin HOME="$scratch/nobus-home" XDG_RUNTIME_DIR="$scratch/run" \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/no-such-bus" VELMARQUIN_TEST_NO_BUS=1 \
  "$bin" --gtest_filter='NoService.*'

env -i PATH=/usr/bin:/bin HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run" VELMARQUIN_TEST_KEYRING=1 \
  dbus-run-session -- sh -c '
    bin=$1
    printf %s scratch-keyring-pass |
      gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
    daemon=$!
    . "$2"
    wait_for_keyring "$daemon" || exit 1
    status=0
    "$bin" --gtest_filter="-NoService.*" || status=$?
    kill "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
    exit "$status"
  ' sh "$bin" "$(dirname "$0")/keyring_daemon.sh"
