#!/usr/bin/env bash
# The program against the scripted sound host, on a private Xvfb under with_pulse.sh's private
# PulseAudio: the statistics panel's Audio row reads each format the host plays in turn; with the
# saved host's Play set to Off, the host sees no sound channel and the row reads "—".
set -u
app=$1 host=$2 case=$3
. "$(dirname "$0")/../support/program.sh"
app_timeout=90 fail_tail=40

scratch_folders frames control peer
n=$(free_display) || fail "no free display"
start_xvfb "$n" || fail "Xvfb did not start"
display=":$n"
program_env+=(DISPLAY="$display" QT_QPA_PLATFORM=xcb VELMARQUIN_LOG="debug" VELMARQUIN_TEST_FRAME_DIR="$work/frames"
  VELMARQUIN_TEST_CONTROL="$work/control" PULSE_SERVER="$PULSE_SERVER")
"$host" "$work/peer" >"$work/host.log" 2>&1 &
pids+=($!)
wait_for_file "$work/peer/address" && wait_for_file "$work/peer/fingerprint" || fail "the scripted host did not start"
address=$(cat "$work/peer/address")
port=${address##*:}

# keys ARG...: xdotool on the program's display, the pointer resting over the session area.
keys() {
  window_geometry Velmarquin "$display" || fail "no window"
  DISPLAY=$display xdotool mousemove $((win_x + win_w * 68 / 100)) $((win_y + win_h * 80 / 100)) || fail "xdotool failed"
  DISPLAY=$display xdotool "$@" || fail "xdotool failed"
}
# audio_row: the text beside the statistics panel's "Audio" label.
audio_row() {
  texts
  local y
  y=$(grep -m 1 -P '^-?[0-9]+\t-?[0-9]+\tAudio$' "$work/texts.txt" | cut -f2)
  [ -n "$y" ] && awk -F '\t' -v y="$y" '$2 == y && $3 != "Audio" { print $3; exit }' "$work/texts.txt"
}
# expect_audio_row TEXT: the Audio row reads TEXT within 30 s.
expect_audio_row() {
  audio_got=
  within 300 audio_row_reads "$1" || fail "the Audio row reads '$audio_got', not '$1'"
}
audio_row_reads() {
  audio_got=$(audio_row)
  [ "$audio_got" = "$1" ]
}
# connected NAME: signed in (the host asks no account over TLS alone) and the certificate accepted.
connected() {
  shows "Sign in to $1"
  keys type --delay 30 tester
  keys key Return
  keys type --delay 30 anything
  keys key Return
  shows "$1 presents a certificate not remembered yet"
  shows "Presented   $(sed -E 's/(....)/\1 /g; s/ $//' "$work/peer/fingerprint")"
  DISPLAY=$display click_text Continue
  wait_for_line "rdp_engine::session: state state=Connected" "$log_file" || fail "the session did not connect"
}

case $case in
  audio_row)
    launch
    send_commands "connect rdp://$address"
    connected "$address"
    send_commands "statistics on"
    expect_audio_row "PCM, 48000 Hz, 2 ch"
    touch "$work/peer/next"
    expect_audio_row "PCM, 44100 Hz, 2 ch"
    grep -q "^sound$" "$work/peer/status" || fail "the host's sound channel did not open"
    ;;
  play_off)
    launch
    send_commands "bridge new_host" "bridge-set host_protocol 1" "bridge-set editor_name silent" \
      "bridge-set editor_host 127.0.0.1" "bridge-set editor_port $port" "bridge host_option_chosen sound 1" \
      "bridge host_editor_saved"
    listed "^b:[0-9a-f-]{36}\tsilent\t"
    key=$(grep -o -P '^b:[0-9a-f-]{36}(?=\tsilent\t)' "$work/rows.txt" | head -n 1)
    send_commands "bridge host_open $key"
    connected silent
    send_commands "statistics on"
    expect_audio_row "—"
    wait_for_file "$work/peer/status" || fail "the host wrote no status"
    [ "$(cat "$work/peer/status")" = "no sound channel" ] || fail "the host reports: $(cat "$work/peer/status")"
    ;;
esac
touch "$work/peer/stop"
kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
echo "PASS ($case)"
