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
    # Wait until the daemon owns the name, so that no second one is started by activation.
    i=0
    until dbus-send --session --dest=org.freedesktop.DBus --print-reply /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
      i=$((i + 1))
      if [ "$i" -gt 100 ]; then echo "gnome-keyring-daemon did not start" >&2; kill "$daemon"; wait "$daemon"; exit 1; fi
      sleep 0.1
    done
    status=0
    "$bin" --gtest_filter="-NoService.*" || status=$?
    kill "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
    exit "$status"
  ' sh "$bin"
