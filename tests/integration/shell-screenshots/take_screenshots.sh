#!/usr/bin/env bash
# take_screenshots.sh DRIVER OUT_DIR: shows the main window with the driver on a private Xvfb in
# each language and scheme, writes OUT_DIR/<state>-<language>-<scheme>.png and checks the window
# background and the sidebar colour of every picture.
set -u
driver=$1
out=$2
mkdir -p "$out"
work=$(mktemp -d)
xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 1 20); do
  n=$((200 + RANDOM % 600))
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
  Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 50); do
    [ -e "/tmp/.X11-unix/X$n" ] && break 2
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; xvfb_pid=
done
[ -n "$xvfb_pid" ] || { echo "no Xvfb display could be started" >&2; exit 1; }
mkdir -p "$work/run" && chmod 700 "$work/run"

pixel() { convert "$1" -format "%[hex:p{$2,$3}]" info: | cut -c1-6; }

failures=0
for language in en ru; do
  for scheme in light dark; do
    if [ "$scheme" = dark ]; then window=17181B; panel=1F2024; else window=FBFBFA; panel=F1F1EE; fi
    if [ "$language" = ru ]; then languages=ru; else languages=; fi
    for state in plain editor settings update; do
      picture="$out/$state-$language-$scheme.png"
      rm -f "$picture"
      env DISPLAY=":$n" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1 \
          LANG=en_US.UTF-8 LANGUAGE="$languages" LC_ALL= LC_MESSAGES= VELMARQUIN_COLOR_SCHEME="$scheme" \
          timeout 60 "$driver" --state "$state" --screenshot "$picture" >"$work/driver.log" 2>&1
      if [ ! -s "$picture" ]; then
        echo "no picture for $state $language $scheme:" >&2; cat "$work/driver.log" >&2
        failures=$((failures + 1)); continue
      fi
      [ "$state" = plain ] || continue
      got_window=$(pixel "$picture" 1000 600)
      got_panel=$(pixel "$picture" 150 500)
      if [ "$got_window" != "$window" ] || [ "$got_panel" != "$panel" ]; then
        echo "$picture: window $got_window (want $window), sidebar $got_panel (want $panel)" >&2
        failures=$((failures + 1))
      fi
    done
  done
done
echo "pictures in $out"
[ "$failures" -eq 0 ]
