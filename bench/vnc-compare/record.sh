#!/usr/bin/env bash
# Records the server streams the VNC comparison replays: for each workload a fresh Xtigervnc
# on a free loopback port draws a reproducible scene, and for each encoding our client asks
# for the fixed pixel format, that one encoding and a number of updates, through rfb_record.
# Streams that already exist in OUTPUT_DIR are kept. The moving scenes (text, video) are recorded
# only once the screen visibly changes, and a recording whose updates do not cover the moving
# area (one frame and then little more, as on a busy machine) is refused and made again.
#
#   bench/vnc-compare/record.sh BUILD_DIR OUTPUT_DIR [WORKLOAD...]
#
# Workloads: image (a plasma picture full screen), desktop (a gradient and a few X clients),
# text (scrolling monospace text), video (a picture panning, 25 frames a second).
# Needs Xtigervnc, ImageMagick (convert, display, animate) and x11-apps, xdotool.
set -euo pipefail

build=$(realpath "$1")
out=$(realpath -m "$2")
shift 2
workloads=("$@")
[ ${#workloads[@]} -gt 0 ] || workloads=(image desktop text video)
record=$build/rfb-record/rfb_record
client=$build/bench/vnc_client_ours
geometry=${VNC_COMPARE_GEOMETRY:-1920x1080}
width=${geometry%x*}
height=${geometry#*x}
for tool in "$record" "$client"; do
  [ -x "$tool" ] || { echo "record.sh: $tool is not built" >&2; exit 1; }
done
mkdir -p "$out"
work=$(mktemp -d)
# shellcheck source=bench/support/scenes.sh
source "$(dirname "$0")/../support/scenes.sh"

scale=$(load_scale)
pids=()

stop_all() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  pids=()
}
trap 'stop_all; rm -rf "$work"' EXIT

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

free_display() {
  local n
  for n in $(seq 40 99); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ] && port_free $((5900 + n)); then
      echo "$n"
      return
    fi
  done
  echo "record.sh: no free display" >&2
  exit 1
}

free_port() {
  local p
  for p in $(seq 15000 15999); do
    if port_free "$p"; then
      echo "$p"
      return
    fi
  done
  echo "record.sh: no free port" >&2
  exit 1
}

wait_for_port() {
  local _
  for _ in $(seq 100); do
    port_free "$1" || return 0
    sleep 0.1
  done
  echo "record.sh: nothing listens on $1" >&2
  exit 1
}

# Name, our client's encoding list. Tight+JPEG adds the quality pseudo-encoding (level 6).
encodings=("raw 0" "hextile 5" "zrle 16" "tight 7" "tight-jpeg 7,-26")

for workload in "${workloads[@]}"; do
  missing=()
  for e in "${encodings[@]}"; do
    name=${e%% *}
    [ -e "$out/$workload-$name.rfb" ] || [ -e "$out/$workload-$name.rfb.gz" ] || missing+=("$e")
  done
  [ ${#missing[@]} -gt 0 ] || continue
  case $workload in
    image | desktop) requests=(--full --updates 5) ;;
    text | video) requests=(--updates 20) ;;
    *) echo "record.sh: unknown workload $workload" >&2; exit 1 ;;
  esac

  display=$(free_display)
  server_port=$((5900 + display))
  start Xtigervnc ":$display" -geometry "$geometry" -depth 24 -SecurityTypes None -localhost=1 \
    -interface 127.0.0.1 -rfbport "$server_port" -nolisten tcp -AlwaysShared
  wait_for_port "$server_port"
  export DISPLAY=":$display"
  moving_area=
  "scene_$workload"
  sleep 2
  # The incremental updates of a moving scene must change its moving area.
  moving=()
  if [ -n "$moving_area" ]; then
    wait_for_motion "$workload"
    moving=(--moving "$moving_area")
  fi

  for e in "${missing[@]}"; do
    name=${e%% *}
    list=${e#* }
    file=$out/$workload-$name.rfb
    scale=$(load_scale)
    tries=$((4 * scale))
    for attempt in $(seq "$tries"); do
      port=$(free_port)
      rm -f "$work/record.out"
      "$record" "$port" "$server_port" "$file.part" >"$work/record.out" 2>"$work/record.err" &
      recorder=$!
      pids+=("$recorder")
      for _ in $(seq 100); do
        grep -q ready "$work/record.out" 2>/dev/null && break
        sleep 0.05
      done
      "$client" "$port" --encodings "$list" "${requests[@]}" "${moving[@]}" >"$work/client.out"
      wait "$recorder"
      unset 'pids[-1]'
      [ ${#moving[@]} -eq 0 ] && break
      # The first update is the whole screen; the ones after it must have changed nearly all of
      # the moving area, not only a cursor or a corner.
      caught=$(sed -n 's/^moving=//p' "$work/client.out")
      [ "${caught:-0}" -ge 90 ] && break
      echo "$workload-$name: the updates changed only ${caught:-0}% of the moving area; recording again" >&2
      rm -f "$file.part"
      [ "$attempt" -lt "$tries" ] || {
        echo "record.sh: $workload-$name caught no motion in $tries tries (load $(cut -d' ' -f1 /proc/loadavg))" >&2
        exit 1
      }
      # Let the scene turn to its next frames before the next try.
      wait_for_motion "$workload"
      sleep "$scale"
    done
    mv "$file.part" "$file"
    echo "$workload-$name: $(stat -c %s "$file") bytes"
  done
  stop_all
done
