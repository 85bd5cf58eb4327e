# The screen scenes the VNC and RDP comparisons draw on an X display, reproducibly, and the waits
# around them. Sourced; the caller sets width, height, work (a scratch folder) and pids (the
# array the scene's clients go into), and has DISPLAY set when a scene is drawn.

# On a machine that other work keeps busy the scene moves slower and a recording catches less of
# it: every wait below is stretched by the load per processor (at least 1), so the benchmark
# completes beside other work and only its figures get noisier.
load_scale() {
  local load cpus
  read -r load _ </proc/loadavg
  cpus=$(nproc)
  awk -v l="$load" -v c="$cpus" 'BEGIN { s = int(l / c + 0.999); if (s < 1) s = 1; if (s > 8) s = 8; print s }'
}
start() {
  "$@" >/dev/null 2>&1 &
  pids+=($!)
}

# animate reads every frame before it maps its window; recording before that would catch
# only the loading cursor.
wait_for_animate() {
  local _
  for _ in $(seq $((600 * scale))); do
    xdotool search --onlyvisible --class animate >/dev/null 2>&1 && { sleep 1; return 0; }
    sleep 0.1
  done
  echo "${0##*/}: animate did not show its window" >&2
  exit 1
}

screen_sum() { xwd -root -silent | md5sum | cut -d' ' -f1; }

# A window on screen is not yet a scene that moves: animate may still be busy before it turns to
# the next frame. Two looks at the screen a moment apart must differ.
wait_for_motion() {
  local _ before
  for _ in $(seq $((120 * scale))); do
    before=$(screen_sum)
    sleep 0.3
    [ "$(screen_sum)" != "$before" ] && return 0
  done
  echo "${0##*/}: the $1 scene does not move" >&2
  exit 1
}

# Scenes: each draws on $DISPLAY and leaves its clients in pids; a scene that moves sets
# moving_area (X,Y,W,H), the part of the screen that changes from frame to frame.
scene_image() {
  convert -seed 1 -size "${width}x${height}" plasma:fractal "$work/image.png"
  display -window root "$work/image.png" || true
}

scene_desktop() {
  convert -size "${width}x${height}" -define gradient:direction=SouthEast gradient:"#1d3557-#e9c46a" "$work/desktop.png"
  display -window root "$work/desktop.png" || true
  start xlogo -geometry 400x400+100+100
  start xclock -geometry 300x300+600+150
  start xeyes -geometry 300x200+1000+120
  start xcalc -geometry +1400+300
  start xlogo -geometry 600x300+700+650 -render
}

scene_text() {
  # No terminal emulator is assumed: the text is drawn once, tall, and shown one line
  # further down in each frame, as a terminal scrolls.
  local lines=$((height * 4 / 18)) draw
  draw=$(seq 1 "$lines" | awk '{ printf "text 8,%d \"%05d  drwxr-xr-x  2 user user  4096 Jan %2d 12:%02d  build-output-file-%05d.o  ok=%d\" ", $1 * 18, $1, $1 % 28 + 1, $1 % 60, $1 * 7, $1 % 3 }')
  convert -size "${width}x$((height * 4))" xc:black -fill '#d0d0d0' -font DejaVu-Sans-Mono -pointsize 15 \
    -draw "$draw" "$work/text-tall.png"
  mkdir -p "$work/text"
  local i
  for i in $(seq 0 29); do
    convert "$work/text-tall.png" -crop "${width}x${height}+0+$((i * 18))" +repage "$work/text/$(printf %03d "$i").png"
  done
  start animate -geometry +0+0 -delay 4 "$work"/text/*.png
  wait_for_animate
  # The text's columns; the black beside them never changes.
  local box
  box=$(convert "$work/text-tall.png" -trim -format '%w %X' info:)
  moving_area="${box#* },0,${box%% *},$height"
  moving_area=${moving_area#+}
}

scene_video() {
  convert -seed 2 -size "$((width + 480))x$((height + 270))" plasma:fractal -blur 0x2 "$work/video-big.png"
  mkdir -p "$work/video"
  local i
  for i in $(seq 0 29); do
    convert "$work/video-big.png" -crop "${width}x${height}+$((i * 12))+$((i * 6))" +repage \
      -modulate 100,$((100 + i)),$((100 + i * 2)) "$work/video/$(printf %03d "$i").png"
  done
  start animate -geometry +0+0 -delay 4 "$work"/video/*.png
  wait_for_animate
  moving_area="0,0,$width,$height"
}

