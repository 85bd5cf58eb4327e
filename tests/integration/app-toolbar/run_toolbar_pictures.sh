#!/usr/bin/env bash
# run_toolbar_pictures.sh APP DIR: the pinned session toolbar over a live tab of an Xtigervnc
# with a solid root colour, pictured into DIR in English and Russian, light and dark. In each the
# bar's fill is its scheme's colour at alpha 0xF5 over the server's, and the security note's
# amber shows in the bar; the languages differ in the bar's texts, the schemes in its pixels.
set -u
app=$1 pictures=$2
. "$(dirname "$0")/toolbar_session.sh"
mkdir -p "$pictures" || fail "no folder for the pictures"

bare_server=1
start_server
server_colour=3060c0
xsetroot -display ":$server" -solid "#$server_colour" || fail "xsetroot failed"

# over TOP UNDER: the colour TOP at alpha 0xF5 over UNDER, both RRGGBB.
over() {
  python3 -c "top, under = bytes.fromhex('$1'), bytes.fromhex('$2')
print(bytes(round((t * 0xF5 + u * (255 - 0xF5)) / 255) for t, u in zip(top, under)).hex())"
}

for language in en ru; do
  for scheme in light dark; do
    case="$language $scheme"
    languages=
    [ "$language" = ru ] && languages=ru
    launch_env=(LANG=en_US.UTF-8 LANGUAGE="$languages" VELMARQUIN_COLOR_SCHEME="$scheme")
    if [ "$scheme" = dark ]; then bar_colour=1f2024 amber=d9a441; else bar_colour=f1f1ee amber=a9750f; fi
    bar_fill=$(over "$bar_colour" "$server_colour")
    open_session
    pin
    # Past the linger time only a pinned bar stays.
    stays_engaged $((area_x + 300)) $((area_y + 500))
    cp "$work/shot.png" "$pictures/toolbar-$language-$scheme.png"
    strip="975x36+$area_x+$area_y"
    convert "$work/shot.png" -crop "$strip" +repage "$work/bar-$scheme-$language.png"
    [ "$(colour_count "$work/shot.png" "$strip" "$amber" 8)" -gt 0 ] || fail "no amber of the security note in the bar"
    # The bar's texts: those centred in its strip of the area.
    texts
    awk -F'\t' -v top=$((area_y - win_y)) '$1 != "focus" && $2 >= top && $2 < top + 36 { print $3 }' \
      "$work/texts.txt" >"$work/texts-$scheme-$language.txt"
    [ -s "$work/texts-$scheme-$language.txt" ] || fail "the bar shows no text"
    stop_app
  done
  case="$language"
  [ "$(differing "$work/bar-light-$language.png" "$work/bar-dark-$language.png")" -gt 1000 ] ||
    fail "the light and dark bars look alike"
done
for scheme in light dark; do
  case="$scheme"
  cmp -s "$work/texts-$scheme-en.txt" "$work/texts-$scheme-ru.txt" &&
    fail "the bar's texts are the same in English and Russian: $(tr '\n' '|' <"$work/texts-$scheme-en.txt")"
done

exit 0
