#!/usr/bin/env bash
# The streams the media tests send, made once per run into OUT: 2 s of testsrc2 at 30 frames a
# second, IDRs every 30 frames, no B-frames. The whole 1920x1080 picture in H.264 and HEVC 4:2:0
# and HEVC 4:4:4; H.264 4:4:4 in 2 bands and HEVC 4:4:4 in 4 bands (one stream per band, cut with
# crop); a 1600x896 HEVC 4:4:4 picture, a display size the program asks for. Beside
# each stream NAME.md5, ffmpeg's framemd5 of it, and a stamp naming this script's digest, so
# that a later run with the same script keeps them.
set -eu
out=$1
stamp=$(sha256sum "$0" | cut -d' ' -f1)
[ "$(cat "$out/stamp" 2>/dev/null)" = "$stamp" ] && exit 0
mkdir -p "$out"
rm -f "$out"/*
x264="-c:v libx264 -preset veryfast -tune zerolatency -bf 0 -g 30 -f h264"
x265="-c:v libx265 -preset ultrafast -x265-params log-level=error:bframes=0:keyint=30:no-open-gop=1 -f hevc"

# [size=WxH] make NAME PIXELS BANDS BAND CODEC-ARGS
make() {
  local name=$1 pix=$2 bands=$3 band=$4 size=${size:-1920x1080}
  local width=${size%x*} height=$((${size#*x} / $3))
  shift 4
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=$size:rate=30" -t 2 \
    -vf "crop=$width:$height:0:$((height * band))" -pix_fmt "$pix" "$@" "$out/$name"
  ffmpeg -nostdin -v error -i "$out/$name" -f framemd5 "$out/$name.md5"
}

pids=()
make h264_420.h264 yuv420p 1 0 $x264 & pids+=($!)
make hevc_420.hevc yuv420p 1 0 $x265 & pids+=($!)
make hevc_444.hevc yuv444p 1 0 $x265 & pids+=($!)
size=1600x896 make hevc_444_1600x896.hevc yuv444p 1 0 $x265 & pids+=($!)
for b in 0 1; do make "h264_444_$b.h264" yuv444p 2 "$b" $x264 & pids+=($!); done
for b in 0 1 2 3; do make "hevc_444_$b.hevc" yuv444p 4 "$b" $x265 & pids+=($!); done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
[ "$status" -eq 0 ] || { echo "ffmpeg could not make the test streams" >&2; exit 1; }
echo "$stamp" >"$out/stamp"
