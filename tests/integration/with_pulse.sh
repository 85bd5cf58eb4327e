#!/usr/bin/env bash
# Runs a command with PULSE_SERVER set to a private PulseAudio whose default sink is a null sink
# at 48000 Hz; PULSE_MONITOR names its monitor source, for recording what was played.
set -u
work=$(mktemp -d)
pulse_pid=
cleanup() {
  if [ -n "$pulse_pid" ]; then kill "$pulse_pid" 2>/dev/null; wait "$pulse_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
. "$(dirname "${BASH_SOURCE[0]}")/support/x_servers.sh"
mkdir -p "$work/home" "$work/run" && chmod 700 "$work/run"
HOME="$work/home" XDG_RUNTIME_DIR="$work/run" pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
  --use-pid-file=no --log-target=stderr \
  --load="module-null-sink sink_name=velmarquin_test rate=48000" \
  --load="module-native-protocol-unix socket=$work/native auth-anonymous=1" >"$work/pulse.log" 2>&1 &
pulse_pid=$!
export PULSE_SERVER="unix:$work/native" PULSE_MONITOR=velmarquin_test.monitor
pulse_answers_or_ended() { pactl info >/dev/null 2>&1 || ended "$pulse_pid"; }
within 300 pulse_answers_or_ended
pactl info >/dev/null 2>&1 || { echo "no PulseAudio server could be started" >&2; cat "$work/pulse.log" >&2; exit 1; }
"$@"
