#!/usr/bin/env bash
# Draws one scene of the RDP comparison on $DISPLAY and keeps it going until stopped (or its
# parent ends): prints
# "moving=X,Y,W,H" (empty for a scene without a moving area) and then "ready" once it moves.
#
#   bench/rdp-compare/play_scene.sh SCENE WORK
#
# Scenes as the VNC comparison's: plasma (two plasma pictures in turn, twice a second), desktop
# (a gradient and a few X clients, one window dragged across it), text (scrolling monospace
# text), video (a picture panning, 25 frames a second).
set -euo pipefail
scene=$1
work=$2
width=1920
height=1080
pids=()
# shellcheck source=bench/support/scenes.sh
source "$(dirname "$0")/../support/scenes.sh"
scale=$(load_scale)
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT
trap 'exit 0' TERM INT
mkdir -p "$work"
moving_area=
case $scene in
  plasma)
    scene_image
    convert -seed 2 -size "${width}x${height}" plasma:fractal "$work/image2.png"
    start animate -geometry +0+0 -delay 50 "$work/image.png" "$work/image2.png"
    wait_for_animate
    moving_area="0,0,$width,$height"
    ;;
  desktop)
    scene_desktop
    sleep 1
    start sh -c 'id=$(xdotool search --name xlogo | head -n 1); while :; do
      for x in $(seq 0 40 1480); do xdotool windowmove $id $x $((x / 3)); sleep 0.04; done
      for x in $(seq 1480 -40 0); do xdotool windowmove $id $x $((x / 3)); sleep 0.04; done; done'
    ;;
  text | video) "scene_$scene" ;;
  *) echo "play_scene.sh: unknown scene $scene" >&2; exit 1 ;;
esac
[ -z "$moving_area" ] || wait_for_motion "$scene"
echo "moving=$moving_area"
echo ready
# Until stopped, or until the benchmark that started it is gone.
while kill -0 "$PPID" 2>/dev/null; do sleep 1; done
