#!/usr/bin/env bash
# Runs the program under a private Xvfb against a private xrdp with xorgxrdp over TLS: the
# certificate question comes before the host sees any account, the picture equals the session's
# screen, text crosses the clipboard both ways, and the desktop follows the window's size.
set -u
app=$1 case=$2
. "$(dirname "$0")/../support/program.sh"
. "$(dirname "$0")/../support/xrdp.sh"
app_timeout=100 fail_tail=40
trap 'cleanup; stop_xrdp_sessions' EXIT

scratch_folders frames control
n=$(free_display) || fail "no free display"
start_xvfb "$n" || fail "Xvfb did not start"
display=":$n"
program_env+=(DISPLAY="$display" QT_QPA_PLATFORM=xcb VELMARQUIN_LOG="debug" VELMARQUIN_TEST_FRAME_DIR="$work/frames"
  VELMARQUIN_TEST_CONTROL="$work/control")
start_xrdp
address="127.0.0.1:$xrdp_port"
presented=$(openssl x509 -in "$work/xrdp/cert.pem" -outform DER | sha256sum | cut -c1-64 | tr a-f A-F |
  sed -E 's/(....)/\1 /g; s/ $//')

# same_picture [BITS]: the framebuffer of tab number tab (1 unless set) equals the session's
# screen (as at_depth gives it for BITS per pixel), within 10 s.
same_picture() {
  local count= bits=${1:-32}
  for _ in $(seq 1 50); do
    rm -f "$work/dump.ppm"
    send_commands "dump ${tab:-1} $work/dump.ppm"
    wait_for_file "$work/dump.ppm" || fail "the tab wrote no picture"
    on_xrdp_display xwd -root -silent | convert xwd:- "ppm:$work/root.ppm"
    at_depth "$bits" "$work/root.ppm" "$work/screen.ppm"
    count=$(differing "$work/dump.ppm" "$work/screen.ppm")
    [ "$count" = 0 ] && return 0
    sleep 0.2
  done
  fail "the tab differs from the session's screen in $count pixels"
}
# at_depth BITS SCREEN EXPECTED: the session's screen (a PPM) as the tab shows it at BITS per
# pixel: xorgxrdp drops the low bits of each channel, the tab widens the rest again.
at_depth() {
  if [ "$1" -ge 24 ]; then
    cp "$2" "$3"
    return
  fi
  python3 - "$@" <<'END'
import re, sys
bits, source, target = int(sys.argv[1]), sys.argv[2], sys.argv[3]
data = open(source, 'rb').read()
# convert writes a comment into the header.
header = re.match(rb'P6\s+(?:#[^\n]*\n\s*)*(\d+)\s+(\d+)\s+255\s', data)
width, height = int(header[1]), int(header[2])
pixels = bytearray(data[header.end():])
five = bytes(((v >> 3) * 527 + 23) >> 6 for v in range(256))
six = bytes(((v >> 2) * 259 + 33) >> 6 for v in range(256))
for channel, table in enumerate((five, six if bits == 16 else five, five)):
    pixels[channel::3] = pixels[channel::3].translate(table)
with open(target, 'wb') as out:
    out.write(b'P6\n%d %d\n255\n' % (width, height))
    out.write(pixels)
END
}
# keys ARG...: xdotool on the program's display, the pointer resting over the session area.
keys() {
  window_geometry Velmarquin "$display" || fail "no window"
  DISPLAY=$display xdotool mousemove $((win_x + win_w * 68 / 100)) $((win_y + win_h * 80 / 100)) || fail "xdotool failed"
  DISPLAY=$display xdotool "$@" || fail "xdotool failed"
}
# session_size: the session's screen as WIDTHxHEIGHT.
session_size() { on_xrdp_display xdpyinfo | sed -n 's/.*dimensions: *\([0-9]*x[0-9]*\) pixels.*/\1/p'; }

case $case in
  tls)
    launch RFB_PHASE1_AUTOCONNECT="rdp://$address" RFB_APPLE_USERNAME="$xrdp_user" RFB_APPLE_PASSWORD="$xrdp_password"
    shows "$address presents a certificate not remembered yet"
    shows "Presented   $presented"
    # Nothing of the account has reached the host while the question waits.
    sleep 1
    grep -q -i "$xrdp_user" "$work/xrdp/sesman.log" "$work/xrdp/xrdp.log" 2>/dev/null &&
      fail "the host saw the account before the certificate was accepted"
    DISPLAY=$display click_text Continue
    xrdp_session_display
    on_xrdp_display xsetroot -solid '#2a7f62'
    same_picture
    grep -q -F -e "$xrdp_password" "$log_file" "$work/stderr.log" && fail "the password was logged"

    # Text from the session reaches this desktop, and text copied here reaches the session.
    XAUTHORITY=$xrdp_home/.Xauthority own_clipboard "$xrdp_display" "from the host ü"
    expect_clipboard "$n" "from the host ü"
    stop_pid "$owner_pid"
    own_clipboard "$n" "to the host ß"
    XAUTHORITY=$xrdp_home/.Xauthority expect_clipboard "$xrdp_display" "to the host ß"

    # The tab fits the host's desktop to the window.
    before=$(session_size)
    window_geometry Velmarquin "$display" || fail "no window"
    DISPLAY=$display xdotool search --onlyvisible --name '^Velmarquin$' windowsize 1100 700 || fail "xdotool failed"
    for _ in $(seq 1 100); do
      after=$(session_size)
      [ -n "$after" ] && [ "$after" != "$before" ] && break
      sleep 0.1
    done
    [ "$after" != "$before" ] || fail "the session stayed $before after the window was resized"
    on_xrdp_display xsetroot -solid '#7f2a40'
    same_picture
    ;;
  depths)
    # A saved host at each lower depth, drawn with bitmap updates (xrdp offers no graphics
    # pipeline), on a backdrop of many colours so that every low bit matters. xorgxrdp runs at 24
    # bits whatever the client asks, so each later tab finds the first tab's session again.
    convert -seed 7 -size 256x256 plasma:fractal "$work/backdrop.png" || fail "no backdrop"
    launch RFB_NO_GFX=1
    send_commands "bridge new_host" "bridge-set host_protocol 1" "bridge-set editor_name xrdp" \
      "bridge-set editor_host 127.0.0.1" "bridge-set editor_port $xrdp_port" "bridge host_editor_saved"
    listed "^b:[0-9a-f-]{36}\txrdp\t"
    key=$(grep -o -P '^b:[0-9a-f-]{36}(?=\txrdp\t)' "$work/rows.txt" | head -n 1)
    tab=0
    for choice in 1:24 2:16 3:15; do
      send_commands "bridge host_edit $key" "bridge host_option_chosen colors ${choice%:*}" "bridge host_editor_saved"
      sleep 0.5
      send_commands "bridge host_open $key"
      tab=$((tab + 1))
      shows "Sign in to xrdp"
      keys type --delay 30 "$xrdp_user"
      keys key Return
      keys type --delay 30 "$xrdp_password"
      keys key Return
      if [ "$tab" = 1 ]; then
        DISPLAY=$display click_text Continue
        xrdp_session_display
        on_xrdp_display display -window root "$work/backdrop.png"
        [ "$(on_xrdp_display xwd -root -silent | convert xwd:- -format %k info:)" -gt 10000 ] ||
          fail "the backdrop did not reach the session"
      fi
      same_picture "${choice#*:}"
      send_commands "close $tab"
    done
    ;;
  wrong_password)
    # xrdp lets the connection in and refuses the account on its own login screen.
    launch RFB_PHASE1_AUTOCONNECT="rdp://$address" RFB_APPLE_USERNAME="$xrdp_user" RFB_APPLE_PASSWORD="not-$xrdp_password"
    shows "$address presents a certificate not remembered yet"
    DISPLAY=$display click_text Continue
    wait_for_line "rdp_engine::session: state state=Connected" "$log_file" || fail "the session did not connect"
    wait_for_line "login failed for user $xrdp_user" "$work/xrdp/xrdp.log" || fail "xrdp did not refuse the account"
    grep -q "Session started successfully" "$work/xrdp/sesman.log" && fail "a session started for a wrong password"
    ;;
esac
kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
echo "PASS ($case)"
