#!/usr/bin/env bash
# The program's side of a High Performance session, run by run_namespaces.sh in the client's
# namespace while the scripted Apple host plays in the other (10.77.0.2:5900), the host's first
# play held on its last picture until $APP_MEDIA_HOLD appears. Under with_pulse.sh's PulseAudio
# null sink, the window sized so that its session area holds the 1920 x 1080 picture at 1:1: a
# host saved with High performance on, H.264 chosen in the settings (so the offer asks only for
# H.264, and the host plays H.264 4:2:0), opened and signed in; the window shows the stream's
# last frame; the toolbar's statistics button opens the panel with the stream's rows; the sink's
# monitor recorded the host's 1 kHz sine; while the restarted stream plays steadily the panel's
# rates are the host's, and a lost packet raises its keyframe requests and incomplete units until
# the next IDR is shown; the stall play ends with the error overlay, and the program runs on.
#
# From the test's environment: APP_MEDIA_PROGRAM, APP_MEDIA_STREAMS (the vnc_media_streams
# fixture), APP_MEDIA_HOLD; from run_namespaces.sh, VNC_MEDIA_HOST_LOG (the host's output).
set -u
command -v pulseaudio >/dev/null || { echo "SKIP: no PulseAudio"; exit 77; }
[ -n "${PULSE_SERVER:-}" ] || exec "$(dirname "$0")/../with_pulse.sh" "$0" "$@"
app=$APP_MEDIA_PROGRAM stream=$APP_MEDIA_STREAMS/h264_420.h264
. "$(dirname "$0")/../support/program.sh"
. "$(dirname "$0")/media_case.sh"
app_timeout=120 fail_tail=40

expected_last_frame "$stream" "$work/expected.rgb"
# 1920 x 1080 of the session area shows the picture at 1:1.
start_program 2225 1114
# The settings page's H.264 switch, as its markup calls the bridge.
send_commands "bridge force_h264_switched true"
save_host

parec -d "$PULSE_MONITOR" --latency-msec=50 --format=s16le --rate=48000 --channels=2 --raw >"$work/sound.raw" 2>"$work/parec.log" &
pids+=($!)
open_host
wait_for_line "High Performance: libavcodec decoder selected.*codec=H264Only" "$log_file" ||
  fail "no H.264 decoder selected"
grep -q "^offer read; playing H.264 4:2:0" "$VNC_MEDIA_HOST_LOG" || fail "the host does not play H.264: $(cat "$VNC_MEDIA_HOST_LOG")"
shows_picture 1920 1080 30 "$work/expected.rgb"
open_statistics
statistics_read "1920×1080" 1 "H.264, FFmpeg" AAC-ELD

# The sound: the sink's monitor holds the sine once its sound has ended (the host sent 2 s).
sound_check() {
  python3 - "$work/sound.raw" "$1" <<'PY'
import array, math, sys
raw = open(sys.argv[1], "rb").read()
left = array.array("h", raw[: len(raw) // 4 * 4])[0::2]
loud = [i for i in range(0, len(left), 480) if max(map(abs, left[i:i + 480]), default=0) > 1000]
if not loud or len(left) - (loud[-1] + 480) < 48000 * 3 // 10:
    sys.exit(2)  # no sound yet, or not ended
start = next(i for i in range(loud[0], loud[0] + 480) if abs(left[i]) > 1000)
end = next(i for i in range(loud[-1] + 479, loud[-1] - 1, -1) if abs(left[i]) > 1000) + 1
if sys.argv[2] == "ready":
    sys.exit(0)
# Leave out the fade in and out of the codec's frames.
body = left[start + 4800:end - 4800]
problems = []
# The host sent 200 units of 10 ms. While the sound output opens (most of a second on busy
# cores) the playout buffer keeps only its newest 480 ms, so the start may be cut short;
# what plays from then on must be whole.
if end - start < 48000:
    problems.append(f"only {(end - start) / 48000:.2f} s of sound")
rms = math.sqrt(sum(v * v for v in body) / max(len(body), 1))
level = 20 * math.log10(max(rms, 1) / 32768)
want = 20 * math.log10(8000 / math.sqrt(2) / 32768)
if abs(level - want) > 1:
    problems.append(f"RMS {level:.2f} dBFS, want {want:.2f}")
ups = [i + body[i] / (body[i] - body[i + 1]) for i in range(len(body) - 1) if body[i] < 0 <= body[i + 1]]
hz = (len(ups) - 1) * 48000 / (ups[-1] - ups[0]) if len(ups) > 1 else 0
if abs(hz - 1000) > 20:
    problems.append(f"{hz:.1f} Hz")
run = longest = at = 0
for i, v in enumerate(left[start:end]):
    run = run + 1 if abs(v) < 200 else 0
    if run > longest:
        longest, at = run, i - run + 1
# A sink that drops units shortens the sound; one late wake-up on busy cores may leave a gap
# shorter than the sound server's 60 ms buffer, a stalled sink a longer one.
if longest >= 48 * 50:
    problems.append(f"a gap of {longest / 48:.1f} ms at {at / 48:.0f} ms")
print(f"sound: {(end - start) / 48000:.2f} s, RMS {level:.2f} dBFS, {hz:.1f} Hz, longest gap {longest / 48:.1f} ms; "
      + "; ".join(problems))
sys.exit(1 if problems else 0)
PY
}
within 300 sound_check ready || fail "no sound that ended in the recording ($(stat -c %s "$work/sound.raw") bytes)"
sound_check all || fail "the sound is not the host's sine"

# Released, the host restarts and plays six steady seconds with sound: the panel's frame rate
# and bitrates, read while they play, are within 10 % of what the host sent.
touch "$APP_MEDIA_HOLD"
host_log=$VNC_MEDIA_HOST_LOG
steady_read() {
  local asked=$EPOCHREALTIME
  texts || return 1
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$asked" "$EPOCHREALTIME" "$(after 'Frame rate')" "$(after 'Video bitrate')" \
    "$(after 'Audio bitrate')" "$(after 'Keyframe requests')" "$(after 'Incomplete units')" >>"$work/readings.txt"
  grep -q '^steady play from' "$host_log"
}
within 900 steady_read || fail "the host's steady play did not end: $(tail -n 3 "$host_log")"
python3 - "$work/readings.txt" "$host_log" "$work/counts_before" <<'PY' || fail "the statistics are not the host's rates"
import re, statistics, sys
line = next(l for l in open(sys.argv[2]) if l.startswith("steady play from"))
t0, t1, pictures, video, audio = map(int, re.match(r"steady play from (\d+) to (\d+) ns: (\d+) pictures, "
                                                 r"video (\d+) bytes, audio (\d+) bytes", line).groups())
seconds = (t1 - t0) / 1e9
sent = {"frame rate": pictures / seconds, "video": video * 8 / 1000 / seconds, "audio": audio * 8 / 1000 / seconds}
def kbit(text):
    number, unit = text.split()
    return float(number) * {"kbit/s": 1, "Mbit/s": 1000}[unit]
inside, counts = [], None
for reading in open(sys.argv[1]):
    asked, answered, fps, video_text, audio_text, requests, incomplete = reading.rstrip("\n").split("\t")
    if float(answered) * 1e9 > t1:
        continue
    counts = (requests, incomplete)
    # The panel rates the second before its last update, up to a second old. The decoder, new
    # with the restart, starts late and catches up (39 fps in the second after the start, seen):
    # readings from 3 s into the play on.
    if float(asked) * 1e9 >= t0 + 3e9:
        inside.append({"frame rate": float(fps.split()[0]), "video": kbit(video_text), "audio": kbit(audio_text)})
open(sys.argv[3], "w").write(" ".join(counts or ("0", "0")) + "\n")
if not inside:
    sys.exit(f"no reading of the panel within the steady play ({seconds:.2f} s)")
shown = {key: statistics.median(r[key] for r in inside) for key in sent}
print(f"steady play: {len(inside)} readings, panel {shown['frame rate']:.0f} fps, video {shown['video']:.0f} kbit/s, "
      f"audio {shown['audio']:.0f} kbit/s; host {sent['frame rate']:.2f} fps, video {sent['video']:.0f} kbit/s, "
      f"audio {sent['audio']:.0f} kbit/s")
far = [key for key in sent if abs(shown[key] - sent[key]) > sent[key] / 10]
sys.exit(f"more than 10 % off: {', '.join(far)}" if far else 0)
PY

# Then one packet of a P picture is lost: the keyframe requests and incomplete units rise, and the
# IDR that the request brings is shown (the host waits for its acknowledgement).
read -r requests_before incomplete_before <"$work/counts_before"
wait_for_line "^shown the IDR of unit" "$host_log" 600 || fail "no IDR shown after the lost packet: $(tail -n 3 "$host_log")"
counts_rose() {
  texts && [ "$(after 'Keyframe requests')" -gt "$requests_before" ] 2>/dev/null &&
    [ "$(after 'Incomplete units')" -gt "$incomplete_before" ] 2>/dev/null
}
within 300 counts_rose || fail "after the lost packet: keyframe requests '$(after 'Keyframe requests')'," \
  "incomplete units '$(after 'Incomplete units')' (before: $requests_before, $incomplete_before)"
echo "after the lost packet: keyframe requests $requests_before -> $(after 'Keyframe requests')," \
  "incomplete units $incomplete_before -> $(after 'Incomplete units')"

# The host stalls and recovers, then stalls until the client gives up.
overlay="The High Performance stream did not recover after 3 restarts in a row."
within 900 text_shown "$overlay" || fail "no '$overlay': $(cut -f3- "$work/texts.txt" | tr '\n' '|')"
kill -0 "$app_pid" 2>/dev/null || fail "the program ended with the stream"
texts || fail "the program no longer answers"
exit 0
