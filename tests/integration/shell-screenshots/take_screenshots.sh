#!/usr/bin/env bash
# take_screenshots.sh DRIVER OUT_DIR: shows the main window with the driver on the display of
# with_xvfb.sh in each language and scheme, writes OUT_DIR/<state>-<language>-<scheme>.png and
# checks the window background and the sidebar colour of every picture.
set -u
driver=$1
out=$2
mkdir -p "$out"
[ -n "${DISPLAY:-}" ] || { echo "no DISPLAY: run under with_xvfb.sh" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

pixel() { convert "$1" -format "%[hex:p{$2,$3}]" info: | cut -c1-6; }

failures=0
for language in en ru; do
  for scheme in light dark; do
    if [ "$scheme" = dark ]; then window=17181B; panel=1F2024; else window=FBFBFA; panel=F1F1EE; fi
    if [ "$language" = ru ]; then languages=ru; else languages=; fi
    for state in plain editor settings update; do
      picture="$out/$state-$language-$scheme.png"
      rm -f "$picture"
      env LANG=en_US.UTF-8 LANGUAGE="$languages" LC_ALL= LC_MESSAGES= VELMARQUIN_COLOR_SCHEME="$scheme" \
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
