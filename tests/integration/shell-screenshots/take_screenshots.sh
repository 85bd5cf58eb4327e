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
# The number of pixels of the primary buttons' fill.
accent_pixels() { convert "$1" -fill black +opaque "#5B62E8" -fill white -opaque "#5B62E8" -format "%[fx:int(mean*w*h)]" info:; }

failures=0
for language in en ru; do
  for scheme in light dark; do
    if [ "$scheme" = dark ]; then window=17181B; panel=1F2024; else window=FBFBFA; panel=F1F1EE; fi
    if [ "$language" = ru ]; then languages=ru; else languages=; fi
    if [ "$scheme" = dark ]; then card=232428; else card=FFFFFF; fi
    for state in plain editor settings update sign-in join; do
      picture="$out/$state-$language-$scheme.png"
      rm -f "$picture"
      env LANG=en_US.UTF-8 LANGUAGE="$languages" LC_ALL= LC_MESSAGES= VELMARQUIN_COLOR_SCHEME="$scheme" \
          timeout 60 "$driver" --state "$state" --screenshot "$picture" >"$work/driver.log" 2>&1
      if [ ! -s "$picture" ]; then
        echo "no picture for $state $language $scheme:" >&2; cat "$work/driver.log" >&2
        failures=$((failures + 1)); continue
      fi
      if [ "$state" = sign-in ] || [ "$state" = join ]; then
        # The card in the middle of the session area, the area itself undimmed beside it, and
        # the primary button filled.
        got_card=$(pixel "$picture" 580 417)
        got_beside=$(pixel "$picture" 540 417)
        if [ "$got_card" != "$card" ] || [ "$got_beside" != "$window" ] || [ "$(accent_pixels "$picture")" -lt 100 ]; then
          echo "$picture: card $got_card (want $card), beside $got_beside (want $window), accent $(accent_pixels "$picture")" >&2
          failures=$((failures + 1))
        fi
        continue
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
# Each language and scheme draws the cards apart.
for state in sign-in join; do
  for pair in "en-light en-dark" "en-light ru-light" "ru-light ru-dark"; do
    set -- $pair
    if [ -s "$out/$state-$1.png" ] && [ -s "$out/$state-$2.png" ] &&
       [ "$(compare -metric AE "$out/$state-$1.png" "$out/$state-$2.png" null: 2>&1 | cut -d' ' -f1)" = 0 ]; then
      echo "$state: $1 and $2 look the same" >&2
      failures=$((failures + 1))
    fi
  done
done
echo "pictures in $out"
[ "$failures" -eq 0 ]
