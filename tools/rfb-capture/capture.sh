#!/usr/bin/env bash
# Records decoder fixtures from a real server: starts Xtigervnc on a free loopback port, draws
# a fixed scene, saves the server's screen as raw BGRA and one stream per encoding, each
# gzip-compressed.
#
#   tools/rfb-capture/capture.sh CAPTURE_TOOL OUTPUT_DIR [WIDTHxHEIGHT]
#
# CAPTURE_TOOL is the built rfb_capture binary. Needs Xtigervnc, ImageMagick, xwd, xlogo.
set -euo pipefail

tool=$(realpath "$1")
out=$(realpath -m "$2")
geometry=${3:-320x240}
width=${geometry%x*}
height=${geometry#*x}
mkdir -p "$out"
work=$(mktemp -d)
server=""
logo=""

cleanup() {
  [ -n "$logo" ] && { kill "$logo" 2>/dev/null || true; wait "$logo" 2>/dev/null || true; }
  [ -n "$server" ] && { kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

# A display number whose X socket and RFB port are both free.
display=""
for n in $(seq 40 99); do
  port=$((5900 + n))
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ] &&
     ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    display=$n
    break
  fi
done
[ -n "$display" ] || { echo "no free display" >&2; exit 1; }
port=$((5900 + display))

Xtigervnc ":$display" -geometry "$geometry" -depth 24 -SecurityTypes None -localhost=1 \
  -interface 127.0.0.1 -rfbport "$port" -nolisten tcp -AlwaysShared >"$work/server.log" 2>&1 &
server=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
export DISPLAY=":$display"

# The scene: solid areas (fills, palettes), smooth gradients and a noisy patch (photo-like
# data that takes the JPEG path), text, and an X client window.
convert -size "${width}x${height}" xc:'#2a4d69' \
  \( -size "$((width / 2))x$((height / 2))" gradient:'#ff8000-#0040ff' \) -geometry +0+0 -composite \
  \( -size "$((width / 4))x$((height / 4))" xc: +noise Random -seed 7 -blur 0x1 \) \
     -geometry "+$((width / 2 + 8))+8" -composite \
  -fill '#f0f0f0' -draw "rectangle 10,$((height / 2 + 10)) $((width / 2 - 10)),$((height - 10))" \
  -fill '#c00000' -draw "circle $((width * 3 / 4)),$((height * 3 / 4)) $((width * 3 / 4 + 30)),$((height * 3 / 4))" \
  -fill black -font DejaVu-Sans -pointsize 14 -draw "text 16,$((height / 2 + 30)) 'Velmarquin 0123'" \
  "$work/scene.png"
# display exits non-zero after setting the root window background.
display -window root "$work/scene.png" || true
xlogo -geometry "80x60+$((width / 2 + 20))+$((height / 2 + 10))" &
logo=$!
sleep 1.5

xwd -root -silent | convert xwd:- -depth 8 bgra:- | gzip -9n >"$out/screen.bgra.gz"

capture() {
  local name=$1
  shift
  "$tool" "$port" "$work/$name.rfb" "$@"
  gzip -9n -c "$work/$name.rfb" >"$out/$name.rfb.gz"
}
# Every stream also asks for the cursor as a RichCursor, so the server does not draw it
# into the picture (this server sends an empty one until the cursor changes).
capture raw 0 -239
capture hextile 5 -239
capture zrle 16 -239
capture tight 7 -239 -250
capture tight-jpeg 7 -239 -250 -26
echo "fixtures in $out ($geometry, display :$display)"
