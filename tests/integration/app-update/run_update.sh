#!/usr/bin/env bash
# run_update.sh APP CASE [OUT_DIR]: the self-update of the real program on a private Xvfb, against a loopback
# update server whose package is signed by a minisign key made here; the test control points the
# program at both.
# - install: the release shows as available with the version line and its notes, and with the
#   notice once a session to an Xtigervnc is open; "Update and Relaunch" downloads the package
#   slowly, and at two held points the bar's fill matches the percentage shown; the package (a
#   stub installer) starts only once the server has seen the session go, and the program ends
#   with 0.
# - bad-signature: a package whose signature is for other bytes is refused with the failed
#   download's detail; nothing starts and no package stays behind.
# The pictures taken land in OUT_DIR where one is given.
set -u
app=$1 case=$2 out=${3:-}
. "$(dirname "$0")/../support/program.sh"
. "$(dirname "$0")/update_keys.sh"
app_timeout=240 fail_tail=40
here=$(cd "$(dirname "$0")" && pwd)

secret=update12
scratch_folders control server
n=$(free_display) || fail "no free display"
start_xvfb "$n" || fail "Xvfb did not start"
display=":$n"
program_env+=(DISPLAY="$display" QT_QPA_PLATFORM=xcb VELMARQUIN_COLOR_SCHEME=light VELMARQUIN_TEST_CONTROL="$work/control")

# The signing key, the stub installer (exactly 100000 bytes, so that the held percentages are
# whole) and the manifest.
minisign -G -W -p "$work/key.pub" -s "$work/key.sec" </dev/null >/dev/null 2>&1 || fail "minisign -G failed"
{
  cat <<EOF
#!/bin/sh
# Whether the server had seen the client go when the installer started, then whether it does
# within 30 s.
if grep -q "Connections: closed" "$work/vnc.log"; then at_start=closed; else at_start=open; fi
end=\$((\$(date +%s) + 30))
while [ "\$(date +%s)" -lt "\$end" ] && ! grep -q "Connections: closed" "$work/vnc.log"; do sleep 0.5; done
grep -q "Connections: closed" "$work/vnc.log" && echo "\$at_start gone" >"$work/installed"
exit 0
EOF
  yes '#########################################################################################' | head -n 1200
} | head -c 100000 >"$work/server/package"
if [ "$case" = bad-signature ]; then
  printf 'other bytes\n' >"$work/other"
  minisign -S -s "$work/key.sec" -m "$work/other" -x "$work/package.minisig" </dev/null >/dev/null 2>&1
else
  minisign -S -s "$work/key.sec" -m "$work/server/package" -x "$work/package.minisig" </dev/null >/dev/null 2>&1
fi
[ -s "$work/package.minisig" ] || fail "minisign -S failed"
echo "25 60" >"$work/server/pauses"
python3 "$here/update_server.py" "$work/server" "$work/port" 2>"$work/http.log" &
pids+=($!)
wait_for_file "$work/port" || fail "the update server did not start"
origin="http://127.0.0.1:$(cat "$work/port")"
python3 - "$work/server/manifest.json" "$origin" "$work/package.minisig" <<'PY' || fail "no manifest"
import base64, json, sys
signature = base64.b64encode(open(sys.argv[3], "rb").read()).decode()
entry = {"url": sys.argv[2] + "/package", "signature": signature, "format": "run"}
json.dump({"version": "1.0.108", "notes": "Faster pictures.", "platforms": {"linux-x86_64": entry}},
          open(sys.argv[1], "w"))
PY

# shot NAME: the window as raw RGB in $work/NAME.rgb (and PNG beside it), its size in win_w, win_h.
shot() {
  window_geometry Velmarquin "$display" || fail "no window"
  import -display "$display" -window root "$work/root.png" || fail "import failed"
  convert "$work/root.png" -crop "${win_w}x${win_h}+$win_x+$win_y" +repage "$work/$1.png"
  convert "$work/$1.png" -depth 8 "rgb:$work/$1.rgb"
  [ -z "$out" ] || { mkdir -p "$out" && cp "$work/$1.png" "$out/"; }
}
card() { python3 "$here/card.py" "$work/$1.rgb" "$win_w" "$win_h" "$2"; }
refusal_in_red() {
  shot refused
  red=$(convert "$work/refused.png" -fuzz 6% -fill black +opaque "#C9434B" -fill white -opaque "#C9434B" \
    -format '%[fx:round(mean*w*h)]' info:)
  [ "$red" -ge 20 ]
}
# offered: the release is on offer with its notes, the dialog open.
offered() {
  send_commands "update-server $origin $work/key.pub"
  texts_match "^3\t-1\t1\\.0\\.108\tFaster pictures\\.\t1\t"
}
# bands_shown NAME COUNT: a shot NAME of the dialog shows COUNT bands (in bands); it fades in.
bands_shown() {
  shot "$1"
  bands=$(card "$1" bands)
  [ "$(echo "$bands" | wc -l)" = "$2" ]
}
# held PERCENT: the download stands at PERCENT; the fill covers that share of the track's 404
# pixels, within one.
held() {
  wait_for_file "$work/server/held-$1" || fail "the download never reached $1 %"
  texts_match "^4\t$1\t"
  covered=
  within 300 fill_at "$1" || fail "at $1 % the fill covers $covered pixels, not $((404 * $1 / 100))"
  touch "$work/server/go-$1"
}
# fill_at PERCENT: the bar's fill covers that share of the track, within one pixel; the pixels in
# covered.
fill_at() {
  shot "held-$1"
  covered=$(card "held-$1" fill)
  python3 -c "import sys; sys.exit(abs(float(sys.argv[1]) - 404 * $1 / 100) > 1)" "$covered" 2>/dev/null
}

launch
DISPLAY=$display wait_for_window
offered

case $case in
install)
  # Title, version line, notes and buttons; nothing amber (the third column: how much redder than
  # blue a band is).
  within 300 bands_shown available 4 || fail "the available release shows these bands, not four: $bands"
  [ "$(echo "$bands" | awk '$3 > 20' | wc -l)" = 0 ] || fail "the notice shows without a session: $bands"
  # The last band, the buttons: "Update and Relaunch" is filled with the accent, far bluer than red.
  [ "$(echo "$bands" | sed -n 4p | cut -d' ' -f3)" -lt -60 ] || fail "the primary button is not in the accent: $bands"
  # Later, by the keyboard alone.
  keys Tab Return
  texts_match "^3\t[^\t]*\t[^\t]*\t[^\t]*\t0\t"

  vnc_password "$secret"
  server=$(free_display) || fail "no display"
  port=$(free_port)
  start_xtigervnc "$server" "$port" 640x480 "$work/vnc.log"
  send_commands "connect 127.0.0.1:$port"
  rows_match "^127\\.0\\.0\\.1:$port\\t2\\t5\\t1\\t0\\tv\$"
  DISPLAY=$display xdotool type --delay 30 "$secret" || fail "xdotool failed"
  keys Return
  rows_match "^127\\.0\\.0\\.1:$port\\t1\\t0\\t0\\t1\\t\$"

  # The same release again: now with the notice, in amber, before the buttons.
  offered
  within 300 bands_shown available-session 5 || fail "with a session the release shows these bands, not five: $bands"
  [ "$(echo "$bands" | sed -n 4p | cut -d' ' -f3)" -gt 40 ] || fail "the fourth band is not the amber notice: $bands"

  # Later, then Update and Relaunch.
  keys Tab Tab Return
  held 25
  held 60
  finish
  wait_for_file "$work/installed" || fail "the installer never ran"
  [ "$status" = 0 ] || fail "the program ended with $status, not 0"
  grep -q "^closed gone" "$work/installed" || fail "the installer started before the server saw the session go: $(cat "$work/installed")"
  grep -q "starting the installer" "$log_file" || fail "no 'starting the installer' logged"
  grep -q "the installer started" "$log_file" || fail "no 'the installer started' logged"
  ;;
bad-signature)
  keys Tab Tab Return
  touch "$work/server/go-25" "$work/server/go-60"
  texts_match "^6\t[^\t]*\t[^\t]*\t[^\t]*\t1\t1\tthe signature does not match the package\$"
  grep -q -E 'the update failed: the signature does not match the package stage="?Download' "$log_file" ||
    fail "no failed download logged: $(grep 'the update failed' "$log_file")"
  # Only a fixed wait shows that nothing starts; a longer one would only let a late start pass.
  sleep 1
  [ -e "$work/installed" ] && fail "the refused package ran"
  package_gone() { ! ls "$work/tmp" | grep -q velmarquin-update; }
  within 300 package_gone || fail "the refused package stayed behind: $(ls "$work/tmp")"
  # The detail in red, and Close puts the dialog away.
  red=0
  within 300 refusal_in_red || fail "the refusal's detail is not shown in red ($red pixels)"
  keys Tab Return
  texts_match "^6\t[^\t]*\t[^\t]*\t[^\t]*\t0\t"
  ;;
esac
exit 0
