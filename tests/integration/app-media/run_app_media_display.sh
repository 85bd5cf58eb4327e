#!/usr/bin/env bash
# The program's side of a High Performance session with the default settings, run by
# run_namespaces.sh in the client's namespace while the scripted Apple host's display play runs in
# the other (10.77.0.2:5900). A host saved with High performance on (its resolution autofit) and
# opened gets HEVC 4:4:4, which the offer asks for by default; the window shows that stream's last
# frame. Sized so that the session area is 1600 x 898, the window makes the program ask the host
# for a display of 1600 x 896 (a height 2 above a multiple of 64 is lowered to it); the host
# restarts at that size, the window shows the 1600 x 896 stream's last frame, and the statistics
# panel reads its size and "HEVC 4:4:4, FFmpeg". Then $APP_MEDIA_HOLD releases the host.
#
# From the test's environment: APP_MEDIA_PROGRAM, APP_MEDIA_STREAMS (the vnc_media_streams
# fixture), APP_MEDIA_HOLD; from run_namespaces.sh, VNC_MEDIA_HOST_LOG (the host's output).
set -u
command -v pulseaudio >/dev/null || { echo "SKIP: no PulseAudio"; exit 77; }
for stream in hevc_444.hevc hevc_444_1600x896.hevc; do
  [ -s "$APP_MEDIA_STREAMS/$stream" ] || { echo "SKIP: no $stream (an ffmpeg without libx265?)"; exit 77; }
done
[ -n "${PULSE_SERVER:-}" ] || exec "$(dirname "$0")/../with_pulse.sh" "$0" "$@"
app=$APP_MEDIA_PROGRAM
. "$(dirname "$0")/../support/program.sh"
. "$(dirname "$0")/media_case.sh"
app_timeout=120 fail_tail=40
host_log=$VNC_MEDIA_HOST_LOG

expected_last_frame "$APP_MEDIA_STREAMS/hevc_444.hevc" "$work/expected.rgb"
expected_last_frame "$APP_MEDIA_STREAMS/hevc_444_1600x896.hevc" "$work/expected_resized.rgb"
# 1920 x 1080 of the session area shows the picture at 1:1.
start_program 2225 1114
save_host
open_host
wait_for_line "High Performance: libavcodec decoder selected.*codec=Hevc" "$log_file" || fail "no HEVC decoder selected"
grep -q "^offer read; playing HEVC 4:4:4" "$host_log" || fail "the host does not play HEVC 4:4:4: $(cat "$host_log")"
shows_picture 1920 1080 35 "$work/expected.rgb"

size_window $((305 + 1600)) $((34 + 898))
wait_for_line "^display configuration 1600x896$" "$host_log" ||
  fail "the host was not asked for 1600 x 896: $(grep '^display configuration' "$host_log" | tr '\n' '|')"
wait_for_line "^restarted at 1600x896" "$host_log" || fail "the host did not restart at 1600 x 896: $(tail -n 3 "$host_log")"
shows_picture 1600 896 35 "$work/expected_resized.rgb"

open_statistics
statistics_read "1600×896" 1 "HEVC 4:4:4, FFmpeg" AAC-ELD
touch "$APP_MEDIA_HOLD"
wait_for_line "^released" "$host_log" || fail "the host was not released: $(tail -n 3 "$host_log")"
exit 0
