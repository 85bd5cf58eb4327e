#!/usr/bin/env bash
# run_sidebar_pictures.sh APP OUT_DIR: the sidebar of the program on the display of with_xvfb.sh,
# in English and Russian, light and dark, with three saved hosts, an unreadable host file and a
# session to an Xtigervnc on a free loopback port, one host selected. Writes
# OUT_DIR/sidebar-<language>-<scheme>.png and checks the sidebar's colour, the selected row's
# colour, the amber note below the chips, the connected host's green dot on its saved and its
# recent row, and that the languages differ in the chips and the schemes in the whole sidebar.
set -u
app=$1
out=$2
mkdir -p "$out"
. "$(dirname "$0")/../support/program.sh"
app_timeout=240 fail_tail=30 command_patience=600

[ -n "${DISPLAY:-}" ] || fail "no DISPLAY: run under with_xvfb.sh"
scratch_folders control
program_env+=(DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb VELMARQUIN_TEST_CONTROL="$work/control")
vnc_password secret12
server_display=$(free_display) || fail "no free display"
port=$(free_port)
start_xtigervnc "$server_display" "$port" 640x480 "$work/server.log"

# The saved hosts, written once through the editor's callbacks; the broken file beside them.
launch
save_host Studio 127.0.0.1 "$port"
save_host Build build.invalid 5900
save_host Lab lab.invalid 5901
stop_app
bookmarks=$(dirname "$(find "$work/config" -path '*bookmarks/*.json' | head -n 1)")
[ -d "$bookmarks" ] || fail "no bookmarks folder"
printf '{"name": ' >"$bookmarks/broken.json"

shoot() {
  local language=$1 scheme=$2 languages=
  picture="$out/sidebar-$1-$2.png" green=2E8F5E selected=E2E3F8 n=0 recent=0
  [ "$language" = ru ] && languages=ru
  [ "$scheme" = dark ] && green=5FBF8A selected=333547
  rm -f "$picture"
  launch LANGUAGE="$languages" VELMARQUIN_COLOR_SCHEME="$scheme" RFB_PHASE1_AUTOCONNECT="127.0.0.1:$port" \
    RFB_VNC_PASSWORD=secret12
  listed "^b:[0-9a-f-]{36}\tBuild\t"
  send_commands "bridge host_selected $(grep -P '\tBuild\t' "$work/rows.txt" | cut -f1)"
  within 600 connected_shown
  stop_app
  [ -s "$picture" ] || fail "the sidebar never showed the connected host ($n green pixels), its recent row" \
    "($recent) and the selection ($language, $scheme)"
}
# connected_shown: once the session is connected, the saved host on its address (the third row)
# shows the green dot, and so does its row under "Recent sessions", below the section's header;
# the sidebar is then copied to picture.
connected_shown() {
  kill -0 "$app_pid" 2>/dev/null || fail "the program ended early ($language, $scheme)"
  window_geometry Velmarquin "$DISPLAY" 2>/dev/null && import -window root "$work/root.png" 2>/dev/null || return 1
  convert "$work/root.png" -crop "300x${win_h}+$win_x+$win_y" +repage "$work/shot.png"
  n=$(colour_count "$work/shot.png" "300x44+0+216" "$green")
  recent=$(colour_count "$work/shot.png" "300x44+0+290" "$green")
  [ "$n" -ge 12 ] && [ "$recent" -ge 12 ] &&
    [ "$(colour_count "$work/shot.png" "300x${win_h}+0+0" "$selected")" -ge 2000 ] &&
    cp "$work/shot.png" "$picture"
}

failures=0
check() {
  [ "$1" = "$2" ] && return 0
  echo "$3: $1, want $2" >&2
  failures=$((failures + 1))
}
at_least() {
  [ "$1" -ge "$2" ] && return 0
  echo "$3: $1, want at least $2" >&2
  failures=$((failures + 1))
}
# The title row, the field and the chips take 106 pixels with their gaps; the one-line note
# comes next, and the list 8 pixels after it.
chips=285x22+10+78
note=285x16+10+106

for language in en ru; do
  for scheme in light dark; do
    shoot "$language" "$scheme"
    picture="$out/sidebar-$language-$scheme.png"
    if [ "$scheme" = dark ]; then panel=1F2024 amber=D9A441 selected=333547; else panel=F1F1EE amber=A9750F selected=E2E3F8; fi
    check "$(pixel_colour "$picture" 150 790)" "$panel" "$picture: the sidebar's background"
    at_least "$(colour_count "$picture" "$note" "$amber" 5)" 10 "$picture: amber pixels in the note's cell"
    # The list, whose first row is the selected one, starts below the note and its gap.
    check "$(colour_count "$picture" 300x22+0+106 "$selected")" 0 "$picture: the selection beside the note"
    at_least "$(colour_count "$picture" 300x44+0+128 "$selected")" 5000 "$picture: the selected first row below the note"
  done
done

look_apart() {
  convert "$1" -crop "$3" +repage "$work/a.png"
  convert "$2" -crop "$3" +repage "$work/b.png"
  [ "$(differing "$work/a.png" "$work/b.png")" -ge "$4" ] && return 0
  echo "$5 look alike" >&2
  failures=$((failures + 1))
}
for scheme in light dark; do
  look_apart "$out/sidebar-en-$scheme.png" "$out/sidebar-ru-$scheme.png" "$chips" 50 "$scheme: the English and the Russian chips"
done
for language in en ru; do
  look_apart "$out/sidebar-$language-light.png" "$out/sidebar-$language-dark.png" 300x800+0+0 100000 \
    "$language: the light and the dark sidebar"
done
echo "pictures in $out"
[ "$failures" -eq 0 ]
