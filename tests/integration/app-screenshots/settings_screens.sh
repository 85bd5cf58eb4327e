#!/usr/bin/env bash
# settings_screens.sh APP OUT_DIR: the settings page of the program itself, on the display of
# with_xvfb.sh, driven by the keyboard alone.
# - English and Russian, light and dark, with an unreadable host file and settings.json made a
#   folder: a switch toggled by Tab and Space cannot be saved, so the page shows its note. Each
#   picture (OUT_DIR/settings-<language>-<scheme>.png) must show the note's red, the problem
#   row's amber, the caption's grey, the Done button's border and the switches in the scheme's
#   colours; the languages and the schemes must differ.
# - Then, with a writable settings file: Ctrl+, opens the settings, Tab walks them in the page's
#   order, Space turns on verbose logging (settings.json says so and debug lines reach the log),
#   Browse off and on changes the Remote Desktop switch's label, "Show folder" hands the log
#   folder to xdg-open, Return on Done and Escape close; "Check for Updates…" without an update
#   server shows the failed check with its detail, which Close puts away.
set -u
app=$1
out=$2
mkdir -p "$out"
. "$(dirname "$0")/../support/program.sh"
app_timeout=240 fail_tail=30

[ -n "${DISPLAY:-}" ] || fail "no DISPLAY: run under with_xvfb.sh"
scratch_folders control bin
program_env_without PATH
program_env+=(PATH="$work/bin:/usr/bin:/bin" DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb
  VELMARQUIN_TEST_CONTROL="$work/control")
# The folder button's opener, first on PATH: it notes what it was asked to open.
cat >"$work/bin/xdg-open" <<EOF
#!/bin/sh
echo "\$@" >>"$work/opened.txt"
EOF
chmod +x "$work/bin/xdg-open"
data="$work/config/Velmarquin"

# near COLOUR PICTURE REGION: the number of pixels of REGION within a small distance of COLOUR
# (text is drawn with anti-aliasing).
near() {
  convert "$2" -crop "$3" +repage -fuzz 6% -fill black +opaque "#$1" -fill white -opaque "#$1" \
    -format '%[fx:round(mean*w*h)]' info:
}
pixel() { convert "$1" -format "%[hex:p{$2,$3}]" info: | cut -c1-6; }

keys() {
  xdotool windowfocus --sync "$window" 2>/dev/null
  for key in "$@"; do
    xdotool key "$key"
    sleep 0.15
  done
}
# shot FILE: the window as it is now.
shot() {
  import -window root "$work/root.png" || fail "import failed"
  convert "$work/root.png" -crop "${win_w}x${win_h}+$win_x+$win_y" +repage "$1"
}
# settled_shot FILE: the window once two shots 0.25 s apart are alike (the last shot after 30 s),
# so that a page sliding in or a card fading out has come to rest before its pixels are looked at.
settled_shot() {
  shot "$1"
  within 300 shot_settled "$1"
}
shot_settled() {
  sleep 0.25
  shot "$work/again.png"
  [ "$(differing "$1" "$work/again.png")" = 0 ] && return 0
  mv "$work/again.png" "$1"
  return 1
}
# open_settings TITLE: Ctrl+, and the page shows its title (TITLE, in the program's language); keys
# before then would go to the window behind it.
open_settings() {
  keys ctrl+comma
  shows "$1"
}
# card_shot FILE: the window once it shows the card and has come to rest, within 30 s.
card_shot() { within 300 shot_card "$1"; }
shot_card() { settled_shot "$1" && [ "$(card_top "$1")" -gt 20 ]; }
# closed_shot FILE: the window once the page has gone (the sidebar's panel colour where the card
# was), within 30 s.
closed_shot() { within 300 shot_closed "$1"; }
shot_closed() { shot "$1" && [ "$(pixel "$1" 150 500)" = "$panel" ]; }
# red_shot FILE MIN|-MAX: the window once the dialog's region holds at least MIN (or fewer than MAX)
# pixels near the red, within 30 s; the pixels in reds.
red_shot() { within 300 shot_red "$1" "$2"; }
shot_red() {
  shot "$1"
  reds=$(near "$red" "$1" "$dialog")
  if [ "$2" -ge 0 ]; then [ "$reds" -ge "$2" ]; else [ "$reds" -lt "${2#-}" ]; fi
}
# setting_is KEY VALUE: settings.json gives KEY that value within 30 s.
setting_is() { within 300 setting_now "$1" "$2"; }
setting_now() { [ "$(settings_json "$1" 2>/dev/null)" = "$2" ]; }
# The detail card: 540 wide and centred; its top is the first row of its border.
card_x=370
card_top() {
  local y
  y=$(convert "$1" -crop 1x380+640+20 +repage txt:- | grep -m 1 -i "#$border" | cut -d, -f2 | cut -d: -f1)
  echo $((${y:--20} + 20))
}
colours() {
  if [ "$1" = dark ]; then
    border=3D4047 red=E5636A amber=D9A441 grey=868A93 off=AEB2BB text=ECEDF0 panel=1F2024
  else
    border=CDCDC7 red=C9434B amber=A9750F grey=6B6F77 off=4F535A text=1C1D21 panel=F1F1EE
  fi
  accent=5B62E8
}
settings_json() { python3 -c "import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])" "$data/settings.json" "$1"; }

failures=0
expect() {
  [ "$1" -ge "$2" ] && return 0
  echo "$3: $1 pixels, want at least $2" >&2
  failures=$((failures + 1))
}

# The page with a note and a problem row, in each language and scheme.
for language in en ru; do
  for scheme in light dark; do
    languages=
    [ "$language" = ru ] && languages=ru
    rm -rf "$data"
    mkdir -p "$data/bookmarks" "$data/settings.json"
    printf '{"broken' >"$data/bookmarks/broken.json"
    title=Settings
    [ "$language" = ru ] && title=Настройки
    colours "$scheme"
    launch LANGUAGE="$languages" VELMARQUIN_COLOR_SCHEME="$scheme"
    wait_for_window
    closed_shot "$work/started.png" || fail "the window was not drawn ($language, $scheme)"
    open_settings "$title"
    keys Tab Tab space
    wait_for_line "the settings could not be saved" "$work/stderr.log" ||
      fail "no failed save logged ($language, $scheme)"
    picture="$out/settings-$language-$scheme.png"
    card_shot "$picture"
    stop_app
    top=$(card_top "$picture")
    [ "$top" -gt 20 ] || fail "no settings card in $picture"
    card="540x$((800 - 2 * top))+$card_x+$top"
    expect "$(near "$red" "$picture" "$card")" 20 "$picture: the note's red"
    expect "$(near "$amber" "$picture" "$card")" 20 "$picture: the problem row's amber"
    expect "$(near "$grey" "$picture" "$card")" 20 "$picture: the captions' grey"
    # The Done button: the header's right end, inside the card's 12 px padding.
    expect "$(near "$border" "$picture" "110x30+$((card_x + 540 - 12 - 110))+$((top + 12))")" 60 \
      "$picture: the Done button's border"
    # The switches are off: their rings and knobs.
    expect "$(near "$off" "$picture" "$card")" 60 "$picture: the switches turned off"
  done
done

# look_apart A B MIN WHAT: the two pictures differ in at least MIN pixels of the card's column.
look_apart() {
  convert "$1" -crop 540x800+$card_x+0 +repage "$work/a.png"
  convert "$2" -crop 540x800+$card_x+0 +repage "$work/b.png"
  [ "$(differing "$work/a.png" "$work/b.png")" -ge "$3" ] && return 0
  echo "$4 look alike" >&2
  failures=$((failures + 1))
}
for language in en ru; do
  look_apart "$out/settings-$language-light.png" "$out/settings-$language-dark.png" 10000 "$language: light and dark"
done
for scheme in light dark; do
  look_apart "$out/settings-en-$scheme.png" "$out/settings-ru-$scheme.png" 300 "$scheme: English and Russian"
done

# Keyboard alone, with a writable settings file.
rm -rf "$data"
colours light
launch VELMARQUIN_COLOR_SCHEME=light
wait_for_window
closed_shot "$work/closed.png" || fail "the window was not drawn"
# Done, Browse (on by default), the Remote Desktop switch, then Verbose logging.
open_settings Settings
keys Tab Tab Tab Tab space
setting_is verbose_logging True || fail "settings.json does not say verbose_logging true"
keys Tab Return
wait_for_file "$work/opened.txt" || fail "xdg-open was not asked to open anything"
log_folder="$work/state/Velmarquin/logs"
grep -q -x "file://$log_folder" "$work/opened.txt" || fail "xdg-open opened $(cat "$work/opened.txt"), not the log folder"

# Back to Browse: off, then on; the Remote Desktop label takes the text colour only while on.
keys shift+Tab shift+Tab shift+Tab space
setting_is discovery_enabled False || fail "settings.json does not say discovery_enabled false"
card_shot "$work/browse-off.png"
cp "$work/browse-off.png" "$out/browse-off-en-light.png"
# "settings changed" is a debug line.
wait_for_line 'DEBUG.*settings changed' "$log_file" || fail "no debug line reached the log after verbose logging was turned on"
keys space
setting_is discovery_enabled True || fail "settings.json does not say discovery_enabled true"
card_shot "$work/browse-on.png"
cp "$work/browse-on.png" "$out/browse-on-en-light.png"
top=$(card_top "$work/browse-on.png")
card="540x$((800 - 2 * top))+$card_x+$top"
expect "$(near "$accent" "$work/browse-on.png" "$card")" 200 "the switches turned on"
# The labels' column: right of the switches' rings, left of the folder button.
labels="360x$((800 - 2 * top))+$((card_x + 60))+$top"
on=$(near "$text" "$work/browse-on.png" "$labels")
off=$(near "$text" "$work/browse-off.png" "$labels")
[ "$on" -gt $((off + 15)) ] || fail "the Remote Desktop label does not follow Browse: $on against $off text pixels"

# Return on Done closes; Ctrl+, and Escape on a focused switch open and close again.
keys shift+Tab Return
closed_shot "$work/after-done.png" || fail "Return on Done left the settings open"
open_settings Settings
keys Tab Escape
closed_shot "$work/after-escape.png" || fail "Escape left the settings open"

# The update check without a server fails, with its detail in red; Close puts the dialog away.
failed_checks=$(grep -c "the update failed" "$work/stderr.log")
open_settings Settings
keys shift+Tab Return
check_failed() { [ "$(grep -c "the update failed" "$work/stderr.log")" -gt "$failed_checks" ]; }
within 300 check_failed || fail "Check for Updates started no check"
dialog="440x400+420+200"
red_shot "$work/update-failed.png" 20
settled_shot "$work/update-failed.png"
cp "$work/update-failed.png" "$out/update-failed-en-light.png"
expect "$(near "$red" "$work/update-failed.png" "$dialog")" 20 "the failed check's detail"
keys Tab Return
red_shot "$work/update-closed.png" -5 || fail "Close left the update dialog open ($reds red pixels)"
stop_app

echo "pictures in $out"
[ "$failures" -eq 0 ]
