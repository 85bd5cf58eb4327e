#!/usr/bin/env bash
# take_editor_screenshots.sh APP OUT_DIR: runs the program on the display of with_xvfb.sh, in
# English and Russian, light and dark, with the host editor open, and writes
# OUT_DIR/editor-saved-<language>-<scheme>.png (a saved VNC host with High performance and a
# fixed size) and OUT_DIR/editor-new-<language>-<scheme>.png (a new host after a save the
# application refused, its port then mended).
# Each picture must show the card in the scheme's colour, the label colour in the label column,
# the accent in Save and in the Clipboard switch, the Cancel border, the focused Name field's
# underline, the history line of a saved host and the red notice of the refused save; the
# languages must differ in the label column and the schemes in the card. Then, by keyboard only,
# the editor opens with Ctrl+N, closes with Escape or Return on its Cancel button, and saves
# with Return in a field.
set -u
app=$1
out=$2
mkdir -p "$out"
. "$(dirname "$0")/../support/program.sh"
app_timeout=60 fail_tail=30 command_patience=600

[ -n "${DISPLAY:-}" ] || fail "no DISPLAY: run under with_xvfb.sh"
scratch_folders control
program_env+=(DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb VELMARQUIN_TEST_CONTROL="$work/control")

bookmark() { find "$work/config" -path '*bookmarks/*.json' | head -n 1; }

# A saved host, written by the program itself, then given High performance and a fixed size.
launch
send_commands "bridge new_host" "bridge-set editor_name Studio" "bridge-set editor_host studio.test" \
  "bridge-set editor_port 5900" "bridge host_editor_saved"
bookmark_written() { [ -n "$(bookmark)" ]; }
within 300 bookmark_written || fail "no bookmark file was written"
stop_app
python3 - "$(bookmark)" <<'EOF' || fail "the bookmark file could not be changed"
import json, sys
path = sys.argv[1]
with open(path) as f:
    host = json.load(f)
apple = host.setdefault("vnc", {}).setdefault("apple", {})
apple["high_performance"] = True
apple["resolution"] = {"fixed": {"width": 3008, "height": 1692}}
with open(path, "w") as f:
    json.dump(host, f)
EOF

# The number of pixels within FUZZ (3 % unless given) of one colour in a picture region; small
# texts need more, for they are mostly anti-aliased edges.
count_colour() {
  convert "$1" -crop "$2" +repage -fuzz "${4:-3}%" -fill black +opaque "#$3" -fill white -opaque "#$3" \
    -format '%[fx:round(mean*w*h)]' info:
}
# The first and last rows of the picture's column X in colour C: the card's top and bottom.
card_rows() {
  convert "$1" -crop "1x800+$2+0" +repage txt:- | grep -i "#$3" | sed 's/^0,\([0-9]*\):.*/\1/' |
    sed -n '1p;$p' | tr '\n' ' '
}

# editor_drawn FILE: the picture shows the card in the scheme's colour, at least 400 high, with
# its first field focused (the underline).
editor_drawn() {
  local top bottom
  read -r top bottom <<<"$(card_rows "$1" 640 "$card")"
  [ -n "${top:-}" ] && [ -n "${bottom:-}" ] && [ $((bottom - top + 1)) -ge 400 ] &&
    [ "$(count_colour "$1" "${card_w}x$((bottom - top + 1))+$card_x+$top" "$underline")" -ge 300 ]
}
# shoot KIND LANGUAGE SCHEME COMMAND...: the whole window once the editor the commands open shows
# with its first field focused (within 30 s; the last shot after that).
shoot() {
  local kind=$1 language=$2 scheme=$3 languages=
  shift 3
  [ "$language" = ru ] && languages=ru
  local picture="$out/editor-$kind-$language-$scheme.png"
  rm -f "$picture"
  launch LANGUAGE="$languages" VELMARQUIN_COLOR_SCHEME="$scheme"
  window_up
  listed '^b:'
  local key
  key=$(cut -f1 "$work/rows.txt" | head -n 1)
  [ -n "$key" ] || fail "the saved host is not listed ($language, $scheme)"
  local commands=()
  for command in "$@"; do commands+=("${command//KEY/$key}"); done
  send_commands "${commands[@]}"
  within 300 editor_shot "$picture" "($kind, $language, $scheme)"
  stop_app
}
# editor_shot FILE WHAT: FILE, a shot of the window taken now, shows the editor drawn.
editor_shot() {
  kill -0 "$app_pid" 2>/dev/null || fail "the program ended early $2"
  import -window root "$work/root.png" || fail "no screenshot"
  convert "$work/root.png" -crop "${win_w}x${win_h}+$win_x+$win_y" +repage "$1"
  editor_drawn "$1"
}
# window_up: the window shows within 30 s; its place in win_x, win_y, win_w, win_h.
window_up() { within 300 window_geometry Velmarquin "$DISPLAY" 2>/dev/null; }

failures=0
at_least() {
  [ "$1" -ge "$2" ] && return 0
  echo "$3: $1 pixels, want at least $2" >&2
  failures=$((failures + 1))
}

# The card is 540 wide in the middle of the 1280 wide window; its rows start 12 inside it.
card_x=370 card_w=540
for language in en ru; do
  for scheme in light dark; do
    if [ "$scheme" = dark ]; then
      card=232428 label=AEB2BB border=3D4047 underline=60CDFF grey=868A93 red=E5636A
    else
      card=FFFFFF label=4F535A border=CDCDC7 underline=005FB8 grey=6B6F77 red=C9434B
    fi
    shoot saved "$language" "$scheme" "bridge host_edit KEY"
    shoot new "$language" "$scheme" "bridge new_host" "bridge-set editor_name Studio" \
      "bridge-set editor_host studio.test" "bridge-set editor_port 0" "bridge host_editor_saved" \
      "bridge-set editor_port 5900"
    for kind in saved new; do
      picture="$out/editor-$kind-$language-$scheme.png"
      read -r top bottom <<<"$(card_rows "$picture" 640 "$card")"
      [ -n "${top:-}" ] && [ -n "${bottom:-}" ] || { echo "$picture: no card" >&2; failures=$((failures + 1)); continue; }
      height=$((bottom - top + 1))
      at_least "$height" 400 "$picture: the card's height"
      card_region="${card_w}x${height}+$card_x+$top"
      header="${card_w}x40+$card_x+$top"
      body="${card_w}x$((height - 40))+$card_x+$((top + 40))"
      labels="108x$height+$((card_x + 12))+$top"
      at_least "$(count_colour "$picture" "$header" 5B62E8)" 400 "$picture: the accent of Save"
      at_least "$(count_colour "$picture" "$header" "$border")" 60 "$picture: the Cancel border"
      at_least "$(count_colour "$picture" "$labels" "$label")" 20 "$picture: the label colour"
      at_least "$(count_colour "$picture" "$card_region" "$underline")" 300 "$picture: the focused field's underline"
      at_least "$(count_colour "$picture" "$body" 5B62E8)" 300 "$picture: the Clipboard switch"
      if [ "$kind" = saved ]; then
        at_least "$(count_colour "$picture" "${card_w}x40+$card_x+$((bottom - 40))" "$grey" 15)" 30 \
          "$picture: the history line"
      else
        at_least "$(count_colour "$picture" "$card_region" "$red" 15)" 30 "$picture: the red notice"
      fi
    done
  done
done

# look_apart A B REGION MIN WHAT: the two pictures differ in at least MIN pixels of REGION.
look_apart() {
  convert "$1" -crop "$3" +repage "$work/a.png"
  convert "$2" -crop "$3" +repage "$work/b.png"
  [ "$(differing "$work/a.png" "$work/b.png")" -ge "$4" ] && return 0
  echo "$5 look alike" >&2
  failures=$((failures + 1))
}
for kind in saved new; do
  for language in en ru; do
    look_apart "$out/editor-$kind-$language-light.png" "$out/editor-$kind-$language-dark.png" \
      "${card_w}x600+$card_x+100" 100000 "$kind, $language: the light and the dark card"
  done
  for scheme in light dark; do
    look_apart "$out/editor-$kind-en-$scheme.png" "$out/editor-$kind-ru-$scheme.png" "108x600+382+100" 100 \
      "$kind, $scheme: the English and the Russian labels"
  done
done

# Keyboard only: Ctrl+N opens the editor; Shift+Tab from Name reaches Cancel (Save, disabled,
# is skipped), where Escape or Return closes it; Return in a field saves.
card_shown() {
  import -window root "$work/now.png" 2>/dev/null || return 1
  [ -n "$(card_rows "$work/now.png" 640 FFFFFF)" ]
}
# card_appears, card_goes: card_shown becomes true, or false, within 30 s.
card_appears() { within 300 card_shown; }
card_goes() { within 300 card_gone; }
card_gone() { import -window root "$work/now.png" 2>/dev/null && [ -z "$(card_rows "$work/now.png" 640 FFFFFF)" ]; }
keys() {
  local window
  window=$(xdotool search --onlyvisible --name '^Velmarquin$' | head -n 1)
  [ -n "$window" ] || fail "no window for the keys"
  xdotool windowfocus --sync "$window" 2>/dev/null
  xdotool "$@"
  sleep 0.8
}
launch VELMARQUIN_COLOR_SCHEME=light
window_up
sleep 1
for closing in Escape Return; do
  keys key ctrl+n
  card_appears || { echo "Ctrl+N showed no editor" >&2; failures=$((failures + 1)); }
  keys key shift+Tab
  keys key "$closing"
  card_goes || { echo "$closing on Cancel left the editor open" >&2; failures=$((failures + 1)); }
done
saved_before=$(find "$work/config" -path '*bookmarks/*.json' | wc -l)
keys key ctrl+n
keys type Desk
keys key Tab Tab
keys type desk.test
keys key Return
saved_more() { [ "$(find "$work/config" -path '*bookmarks/*.json' | wc -l)" -gt "$saved_before" ]; }
within 300 saved_more ||
  { echo "Return in the Host field saved nothing" >&2; failures=$((failures + 1)); }
grep -l '"desk.test"' "$work"/config/*/bookmarks/*.json >/dev/null 2>&1 ||
  grep -rl 'desk.test' "$work/config" >/dev/null || { echo "no host file holds desk.test" >&2; failures=$((failures + 1)); }
stop_app

echo "pictures in $out"
[ "$failures" -eq 0 ]
