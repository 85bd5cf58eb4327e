# What the app-media cases share, sourced by each after ../support/program.sh: the program under
# its own Xvfb and the PulseAudio server of with_pulse.sh, a host saved with High performance on
# and signed in, the picture against ffmpeg's conversion and the statistics panel's rows.

# Starts Xvfb and the program, and sizes the window to W x H.
start_program() {
  local width=$1 height=$2
  scratch_folders control
  n=$(free_display) || fail "no free display"
  xvfb_screen=2560x1600x24 start_xvfb "$n" || fail "Xvfb did not start"
  export DISPLAY=":$n"
  program_env+=(DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb VELMARQUIN_LOG="debug" VELMARQUIN_TEST_CONTROL="$work/control"
    PULSE_SERVER="$PULSE_SERVER")
  launch
  within 300 window_geometry Velmarquin "$DISPLAY" 2>/dev/null || fail "no window"
  size_window "$width" "$height"
}

# The window sized W x H. The session area lies beside the 305 px sidebar and below the 34 px
# caption.
size_window() {
  local width=$1 height=$2
  xdotool windowsize "$(xdotool search --onlyvisible --name '^Velmarquin$' | head -n 1)" "$width" "$height" ||
    fail "xdotool failed"
  window_sized() { window_geometry Velmarquin "$DISPLAY" && [ "$win_w" = "$width" ] && [ "$win_h" = "$height" ]; }
  within 200 window_sized || fail "the window is ${win_w}x$win_h, not ${width}x$height"
}

# Saves the host "studio" at 10.77.0.2:5900 with the editor's High performance switch on, as
# the editor's markup calls the bridge; its key in $key.
save_host() {
  send_commands "bridge new_host" "bridge-set editor_name studio" "bridge-set editor_host 10.77.0.2" \
    "bridge-set editor_port 5900" "bridge host_option_switched high-performance true" "bridge host_editor_saved"
  listed "^b:[0-9a-f-]{36}\tstudio\t"
  key=$(grep -o -P '^b:[0-9a-f-]{36}(?=\tstudio\t)' "$work/rows.txt" | head -n 1)
}

# Opens the saved host and signs in as bob.
open_host() {
  send_commands "bridge host_open $key"
  rows_match "^studio\t2\t5\t1\t0\ta\$"
  # The keys go where the pointer rests on the sidebar, away from the picture's keyboard grab.
  xdotool mousemove $((win_x + 150)) $((win_y + 600)) || fail "xdotool failed"
  focused account_field
  xdotool type --delay 30 bob && xdotool key Return || fail "xdotool failed"
  xdotool type --delay 30 hunter2 && xdotool key Return || fail "xdotool failed"
  rows_match "^studio\t1\t0\t0\t1\t"
}

# The last frame of STREAM as ffmpeg converts it, BT.709 limited range, raw RGB, into OUT.
expected_last_frame() {
  local stream=$1 out=$2 frames
  frames=$(grep -c -v '^#' "$stream.md5")
  [ "$frames" -gt 0 ] || fail "no frames in $stream.md5"
  ffmpeg -nostdin -v error -i "$stream" \
    -vf "select=eq(n\\,$((frames - 1))),scale=in_color_matrix=bt709:in_range=tv,format=rgb24" \
    -frames:v 1 -f rawvideo "$out" || fail "ffmpeg did not convert the last frame of $stream"
}

# The shot's W x H picture, centred in the session area, against EXPECTED (raw RGB of W x H): the
# best PSNR within 3 px of the centred place, leaving out the top 40 rows where the toolbar's
# handle lies. Prints the PSNR, with status 0 at MIN dB or more.
picture_psnr() {
  local width=$1 height=$2 least=$3 expected=$4 area_w=$((win_w - 305)) area_h=$((win_h - 34)) x y
  x=$((win_x + 305 + (area_w - width) / 2)) y=$((win_y + 34 + (area_h - height) / 2))
  xwd -root -silent | convert xwd:- -crop "$((width + 6))x$((height + 6))+$((x - 3))+$((y - 3))" +repage -strip -depth 8 \
    "rgb:$work/shot.rgb" || return 1
  python3 - "$work/shot.rgb" "$expected" "$width" "$height" "$least" <<'PY'
import math, sys
shot, want = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
W, H, least, M = int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]), 3
if len(shot) != (W + 2 * M) * (H + 2 * M) * 3 or len(want) != W * H * 3:
    sys.exit(1)
def psnr(dx, dy, step):
    total = count = 0
    for row in range(40, H, step):
        a = ((row + dy) * (W + 2 * M) + dx) * 3
        s, w = shot[a:a + W * 3], want[row * W * 3:(row + 1) * W * 3]
        total += sum((p - q) * (p - q) for p, q in zip(s, w))
        count += W * 3
    return 99.0 if total == 0 else 10 * math.log10(255 * 255 * count / total)
dx, dy = max(((x, y) for x in range(2 * M + 1) for y in range(2 * M + 1)), key=lambda o: psnr(o[0], o[1], 37))
value = psnr(dx, dy, 1)
print(f"{value:.2f}")
sys.exit(0 if value >= least else 1)
PY
}

# Waits until the window shows the W x H picture of EXPECTED at MIN dB or more; the PSNR in $psnr.
shows_picture() {
  local width=$1 height=$2 least=$3 expected=$4
  shown() { window_geometry Velmarquin "$DISPLAY" && psnr=$(picture_psnr "$width" "$height" "$least" "$expected"); }
  within 450 shown || fail "the window does not show the ${width}x$height picture (PSNR ${psnr:-none} dB, $least wanted)"
  echo "picture: PSNR $psnr dB against ffmpeg's ${width}x$height frame"
}

# The statistics button, reached by Tab from the sidebar through the toolbar, opens the panel.
open_statistics() {
  statistics_focused() {
    texts
    grep -q -P '^focus_object\t\tstatistics_button$' "$work/texts.txt" && return 0
    xdotool key Tab
    return 1
  }
  within 300 statistics_focused || fail "Tab never reached the statistics button"
  xdotool key space || fail "xdotool failed"
}

# after TEXT: the text shown after the first text element that reads TEXT (a value after its label).
after() { cut -f3- "$work/texts.txt" | grep -A 1 -m 1 -F -x "$1" | sed -n 2p; }

# Waits until the panel reads PICTURE, TILES, VIDEO and AUDIO in those rows.
statistics_read() {
  local picture=$1 tiles=$2 video=$3 audio=$4
  rows_read() {
    texts
    [ "$(after Picture)" = "$picture" ] && [ "$(after Tiles)" = "$tiles" ] && [ "$(after Video)" = "$video" ] &&
      [ "$(after Audio)" = "$audio" ]
  }
  within 200 rows_read || fail "the statistics read Picture '$(after Picture)', Tiles '$(after Tiles)'," \
    "Video '$(after Video)', Audio '$(after Audio)'; wanted '$picture', '$tiles', '$video', '$audio'"
}
