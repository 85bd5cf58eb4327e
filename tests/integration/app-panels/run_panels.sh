#!/usr/bin/env bash
# run_panels.sh APP: the session panels in the real program on the display of with_xvfb.sh. A
# refused port shows the error card in English and Russian, light and dark: the card's colour
# inside it, the area's colour around it and the accent in its button row, the schemes and
# languages apart; its Reconnect starts one attempt and its Close closes the tab. Over a live tab
# of an Xtigervnc with a solid root colour, a certificate question leaves the server's colour around
# its card (no dimming) and Escape cancels it; the statistics panel darkens the picture's corner
# by its alpha and keeps 12 pixels of the picture beside it.
set -u
app=$1
. "$(dirname "$0")/../support/program.sh"
app_timeout=150 fail_tail=30

[ -n "${DISPLAY:-}" ] || fail "no DISPLAY: run under with_xvfb.sh"
scratch_folders control
program_env+=(DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb VELMARQUIN_TEST_CONTROL="$work/control")

failures=0
check() {
  [ "$1" = "$2" ] && return 0
  echo "FAIL: $3: $1, want $2" >&2
  failures=$((failures + 1))
}

# card FILE CARD OUTSIDE WIDTH: the card in the session area (x 305, y 34, 975 x 766): its left
# padding is CARD from its top to its bottom edge, the pixel 30 to its left (past the shadow) is
# OUTSIDE unless that is "any", and its button row holds the accent. Prints the findings that do
# not hold.
card() {
  python3 - "$@" <<'PY'
import sys
path, card, outside, w = sys.argv[1], sys.argv[2].lower(), sys.argv[3].lower(), int(sys.argv[4])
pixels = open(path, 'rb').read()
def at(x, y):
    i = (y * w + x) * 3
    return pixels[i:i + 3].hex()
area_x, area_y, area_w, area_h = 305, 34, 975, 766
cw = min(area_w - 40, 440)
left = area_x + (area_w - cw) / 2
column = int(left) + 9
cy = area_y + area_h // 2
if at(column, cy) != card:
    print(f"card colour at its centre line {at(column, cy)}, want {card}")
    sys.exit()
top = cy
while at(column, top - 1) == card: top -= 1
bottom = cy
while at(column, bottom + 1) == card: bottom += 1
out = at(int(left) - 30, cy)
if outside != 'any' and out != outside:
    print(f"just outside the card {out}, want {outside}")
row_y = bottom - 18 - 14
accent = [x for x in range(int(left), int(left + cw)) if at(x, row_y) == '5b62e8']
if len(accent) < 20:
    print(f"{len(accent)} accent pixels in the button row at y {row_y}")
else:
    open(path + '.buttons', 'w').write(f"{min(accent)} {max(accent)} {row_y}\n")
PY
}

# An unused port: the connection is refused.
refused=$(free_port)
for language in en ru; do
  for scheme in light dark; do
    case="refused $language $scheme"
    # Around the card a tab that never had a picture shows the area's own colour.
    if [ "$scheme" = dark ]; then card_colour=232428 area=17181b; else card_colour=FFFFFF area=fbfbfa; fi
    languages=
    [ "$language" = ru ] && languages=ru
    launch LANG=en_US.UTF-8 LANGUAGE="$languages" VELMARQUIN_COLOR_SCHEME="$scheme" \
      RFB_PHASE1_AUTOCONNECT="127.0.0.1:$refused"
    rows_match "\\t3\\t[0-9]+\\t3\\t0\\t"
    # The pointer left over a button by an earlier case would show that button hovered.
    window_geometry Velmarquin "$DISPLAY" || fail "no window"
    xdotool mousemove --sync $((win_x + 320)) $((win_y + 60))
    settled_window_shot "$work/$language-$scheme.rgb"
    problems=$(card "$work/$language-$scheme.rgb" "$card_colour" "$area" "$win_w")
    [ -z "$problems" ] || { echo "FAIL ($case): $problems" >&2; failures=$((failures + 1)); }
    if [ "$language-$scheme" = en-light ] && [ -s "$work/en-light.rgb.buttons" ]; then
      # Reconnect starts one attempt, which the port refuses again; Close, left of it, closes the
      # tab. (Two quick presses can both count here: the refusal ends the first attempt at once.)
      read -r first last row_y <"$work/en-light.rgb.buttons"
      xdotool mousemove --sync $((win_x + (first + last) / 2)) $((win_y + row_y)) click 1
      wait_for_line "reconnecting" "$log_file" || { echo "FAIL ($case): no reconnect" >&2; failures=$((failures + 1)); }
      rows_match "\\t3\\t[0-9]+\\t3\\t0\\t"
      # A second attempt would follow within this second; waiting longer only lets one that
      # never comes pass.
      sleep 1
      [ "$(grep -c "INFO velmarquin::app: reconnecting" "$log_file")" = 1 ] ||
        { echo "FAIL ($case): $(grep -c reconnecting "$log_file") reconnects" >&2; failures=$((failures + 1)); }
      xdotool mousemove --sync $((win_x + first - 8 - 30)) $((win_y + row_y)) click 1
      wait_for_line "tab closed" "$log_file" || { echo "FAIL ($case): Close closed no tab" >&2; failures=$((failures + 1)); }
    fi
    stop_app
  done
done
case=
# apart A B MIN: the two pictures differ in at least MIN pixels.
apart() {
  python3 - "$1" "$2" "$3" <<'PY'
import sys
a, b = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read()
sys.exit(0 if len(a) != len(b) or sum(1 for i in range(0, len(a), 3) if a[i:i + 3] != b[i:i + 3]) >= int(sys.argv[3]) else 1)
PY
}
for language in en ru; do
  apart "$work/$language-light.rgb" "$work/$language-dark.rgb" 10000 ||
    { echo "FAIL: the $language schemes look alike" >&2; failures=$((failures + 1)); }
done
apart "$work/en-light.rgb" "$work/ru-light.rgb" 50 ||
  { echo "FAIL: the languages look alike" >&2; failures=$((failures + 1)); }

# A live tab of an Xtigervnc with a solid root colour.
vnc_password secret12
server_display=$(free_display) || fail "no free display"
port=$(free_port)
start_xtigervnc "$server_display" "$port" 800x600 "$work/server.log"
server_colour=3060c0
xsetroot -display ":$server_display" -solid "#$server_colour" || fail "xsetroot failed"
launch LANG=en_US.UTF-8 LANGUAGE= VELMARQUIN_COLOR_SCHEME=light RFB_PHASE1_AUTOCONNECT="127.0.0.1:$port" \
  RFB_VNC_PASSWORD=secret12
rows_match "\\t1\\t0\\t0\\t1\\t"

# The statistics panel in the picture's bottom-right corner.
case=statistics
send_commands "statistics on"
# statistics_problems FILE: what is wrong with the panel in the window picture, nothing when right.
statistics_problems() {
  python3 - "$1" "$server_colour" "$win_w" <<'PY'
import sys
pixels = open(sys.argv[1], 'rb').read()
w = int(sys.argv[3])
h = len(pixels) // (3 * w)
server = bytes.fromhex(sys.argv[2])
def at(x, y):
    i = (y * w + x) * 3
    return pixels[i:i + 3]
xs, ys = [], []
for y in range(0, h, 2):
    for x in range(0, w, 2):
        if at(x, y) == server:
            xs.append(x); ys.append(y)
if not xs:
    print("no server colour"); sys.exit()
# The panel covers only the corner: the picture's right and bottom edges show elsewhere.
right = max(x for x in range(w) if at(x, min(ys) + 2) == server) + 1
bottom = max(y for y in range(h) if at(min(xs) + 2, y) == server) + 1
y = bottom - 40
dim = at(right - 13, y)
want = [c * 71 / 255 for c in server]
if any(abs(a - b) > 1.5 for a, b in zip(dim, want)):
    print(f"inside the panel {dim.hex()}, want about {bytes(round(c) for c in want).hex()}")
if at(right - 11, y) != server:
    print(f"beside the panel {at(right - 11, y).hex()}, want the server's colour")
PY
}
statistics_right() {
  settled_window_shot "$work/statistics.rgb"
  problems=$(statistics_problems "$work/statistics.rgb")
  [ -z "$problems" ]
}
within 600 statistics_right
[ -z "$problems" ] || { echo "FAIL ($case): $problems" >&2; failures=$((failures + 1)); }
send_commands "statistics off"

# A certificate question over the live tab: the server's colour stays around the card.
case=certificate
remembered=$(printf 'AB%.0s' $(seq 1 32))
presented=$(printf 'CD%.0s' $(seq 1 32))
send_commands "certificate 1 $remembered $presented"
rows_match "\\t1\\t0\\t4\\t1\\t" || true
certificate_card_right() {
  settled_window_shot "$work/certificate.rgb"
  problems=$(card "$work/certificate.rgb" FFFFFF "$server_colour" "$win_w")
  [ -z "$problems" ]
}
within 600 certificate_card_right
[ -z "$problems" ] || { echo "FAIL ($case): $problems" >&2; failures=$((failures + 1)); }
window_geometry Velmarquin "$DISPLAY"
xdotool mousemove --sync $((win_x + 700)) $((win_y + 20)) key Escape
wait_for_line "prompt cancelled.*prompt=certificate" "$log_file" ||
  { echo "FAIL ($case): Escape did not cancel: $(tail -5 "$log_file")" >&2; failures=$((failures + 1)); }
stop_app

[ "$failures" -eq 0 ] || exit 1
echo PASS
