#!/usr/bin/env bash
# Runs the program under a private Xvfb against a private xrdp with xorgxrdp over TLS: the
# certificate question comes before the host sees any account, the picture equals the session's
# screen, text crosses the clipboard both ways (images do not: see the case), and the desktop
# follows the window's size.
set -u
app=$1 case=$2 cursor_image=${3:-} resize_client=${4:-}
. "$(dirname "$0")/../support/program.sh"
. "$(dirname "$0")/../support/xrdp.sh"
app_timeout=200 fail_tail=40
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
# screen (as at_depth gives it for BITS per pixel), within 30 s.
same_picture() {
  local count=
  within 300 picture_is_screen "${1:-32}" || fail "the tab differs from the session's screen in $count pixels"
}
# picture_is_screen BITS: a dump of the tab taken now equals the session's screen; the pixels that
# differ in count.
picture_is_screen() {
  rm -f "$work/dump.ppm"
  send_commands "dump ${tab:-1} $work/dump.ppm"
  wait_for_file "$work/dump.ppm" || fail "the tab wrote no picture"
  on_xrdp_display xwd -root -silent | convert xwd:- "ppm:$work/root.ppm"
  at_depth "$1" "$work/root.ppm" "$work/screen.ppm"
  count=$(differing "$work/dump.ppm" "$work/screen.ppm")
  [ "$count" = 0 ]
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
# same_cursor HOST WINDOW: two cursors as cursor_image prints them are the same picture placed at
# the same hotspot, where either may have more transparent border than the other, and the host's
# is the one the input case draws.
same_cursor() {
  python3 - "$1" "$2" <<'END'
import sys
def read(path):
    lines = open(path).read().split('\n')
    width, height, xhot, yhot = map(int, lines[0].split())
    pixels = {}
    for y, row in enumerate(lines[1:height + 1]):
        for x, value in enumerate(row.split()):
            argb = int(value, 16)
            if argb >> 24:
                pixels[(x - xhot, y - yhot)] = argb
    return pixels
host, window = read(sys.argv[1]), read(sys.argv[2])
if 0xffc03020 not in host.values():
    sys.exit('the session does not show the drawn cursor')
if host != window:
    wrong = sorted(set(host.items()) ^ set(window.items()))[:4]
    sys.exit(f'{len(host)} and {len(window)} shown pixels; first differences {wrong}')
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
session_size_is() { [ "$(session_size)" = "$1" ]; }
# session_resized: the session's screen is no longer before; its size in after.
session_resized() {
  after=$(session_size)
  [ -n "$after" ] && [ "$after" != "$before" ]
}
# png_offered: this desktop's clipboard offers PNG.
png_offered() { DISPLAY=$display timeout 2 xclip -o -selection clipboard -t TARGETS 2>/dev/null | grep -q '^image/png$'; }
# dib_refused: the session asks for the clipboard's image as a bitmap, and the program has refused
# xrdp's request for CF_DIB.
dib_refused() {
  on_xrdp_display timeout 5 xclip -o -selection clipboard -t image/bmp >"$work/to_host.bmp" 2>/dev/null
  grep -q "host clipboard request refused format=8" "$log_file"
}
saved_again() { [ "$(grep -c "host saved" "$log_file")" -gt "$saved" ]; }
saw_now() { since_mark | grep -q "$1"; }
typed_a_arrives() {
  DISPLAY=$display xdotool key a
  grep -q "(keysym 0x61, a)" "$work/xev.log"
}
# traffic_received: with the logo moved a step further, the statistics show traffic received; the
# figure in received.
traffic_received() {
  step=$((step + 1))
  on_xrdp_display xdotool search --name xlogo windowmove $((step * 7 % 700)) $((step * 3 % 500)) >/dev/null 2>&1
  texts
  received=$(grep -A1 -P '\tReceived$' "$work/texts.txt" | tail -n 1 | cut -f3)
  [ -n "$received" ] && [ "$received" != "0 kbit/s" ]
}
window_cursor_same() {
  DISPLAY=$display "$cursor_image" >"$work/window_cursor.txt" || fail "no cursor image from the window"
  same_cursor "$work/host_cursor.txt" "$work/window_cursor.txt"
}

case $case in
  tls)
    launch RFB_PHASE1_AUTOCONNECT="rdp://$address" RFB_APPLE_USERNAME="$xrdp_user" RFB_APPLE_PASSWORD="$xrdp_password"
    shows "$address presents a certificate not remembered yet"
    shows "Presented   $presented"
    # Nothing of the account has reached the host while the question waits. A host that is late
    # to log it passes this falsely; the wait cannot make it fail.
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
    stop_pid "$owner_pid"

    # An image copied in the session is promised here as PNG, but xrdp's chansrv offers CF_DIBV5
    # (17), which the bridge prefers to CF_DIB (8), and answers a request for 17 with a failure:
    # the paste brings no bytes. The other way, chansrv asks only for CF_DIB, which is refused.
    convert -size 40x30 xc:'#1e140a' -fill '#c03050' -draw 'rectangle 5,4 24,19' "BMP3:$work/image.bmp" ||
      fail "no image"
    on_xrdp_display xclip -quiet -selection clipboard -t image/bmp -i "$work/image.bmp" >/dev/null 2>&1 &
    owner_pid=$!
    pids+=($owner_pid)
    within 300 png_offered || fail "the session's image was not promised as PNG"
    DISPLAY=$display timeout 5 xclip -o -selection clipboard -t image/png >"$work/pasted.png" 2>/dev/null
    [ -s "$work/pasted.png" ] && fail "xrdp answered CF_DIBV5: the image case can be checked now"
    stop_pid "$owner_pid"
    convert "$work/image.bmp" "$work/image.png" || fail "no PNG"
    DISPLAY=$display xclip -quiet -selection clipboard -t image/png -i "$work/image.png" >/dev/null 2>&1 &
    owner_pid=$!
    pids+=($owner_pid)
    # Asked again until the session has heard of the image and its request was refused.
    within 300 dib_refused || fail "xrdp's request for CF_DIB was not refused"
    stop_pid "$owner_pid"

    # The tab fits the host's desktop to the window.
    before=$(session_size)
    window_geometry Velmarquin "$display" || fail "no window"
    DISPLAY=$display xdotool search --onlyvisible --name '^Velmarquin$' windowsize 1100 700 || fail "xdotool failed"
    after=
    within 300 session_resized || fail "the session stayed $before after the window was resized"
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
      saved=$(grep -c "host saved" "$log_file")
      send_commands "bridge host_edit $key" "bridge host_option_chosen colors ${choice%:*}" "bridge host_editor_saved"
      within 300 saved_again || fail "the host was not saved with colours ${choice%:*}"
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
  input)
    # Keys, a move, three buttons and the wheel over the picture reach the session's X server as
    # they were made, the toolbar's Ctrl+Alt+Del as its three keys, and a key held while its tab
    # closes is released there.
    launch RFB_PHASE1_AUTOCONNECT="rdp://$address" RFB_APPLE_USERNAME="$xrdp_user" RFB_APPLE_PASSWORD="$xrdp_password"
    shows "$address presents a certificate not remembered yet"
    DISPLAY=$display click_text Continue
    xrdp_session_display
    # Held keys are not repeated on either side, so that a release comes only from the program.
    xset -display "$display" r off
    on_xrdp_display xset r off
    on_xrdp_display stdbuf -oL xev -root -event keyboard -event button >"$work/xev.log" 2>&1 &
    pids+=($!)
    # The session area with the sidebar open starts at (305, 34) in the window; autofit shows
    # the session one to one.
    window_geometry Velmarquin "$display" || fail "no window"
    area_x=$((win_x + 305)) area_y=$((win_y + 34))
    point() { DISPLAY=$display xdotool mousemove "$1" "$2" || fail "xdotool failed"; }
    # mark: what xev has shown so far; since_mark: what it showed since.
    mark() { marked=$(wc -l <"$work/xev.log"); }
    since_mark() { tail -n +"$((marked + 1))" "$work/xev.log"; }
    # saw PATTERN: xev showed a line matching PATTERN since the mark, within 30 s.
    saw() {
      within 300 saw_now "$1" ||
        fail "the session saw no '$1': $(since_mark | grep -o '^[A-Za-z]* event\|keysym [^)]*\|button [0-9]*' | tr '\n' '|')"
    }
    # key_events: the key presses and releases since the mark, "KeyPress NAME" a line.
    key_events() {
      since_mark | awk '/^Key(Press|Release) event/ { kind = $1 } kind && /keysym/ {
        sub(/.*keysym 0x[0-9a-f]+, /, ""); sub(/\).*/, ""); print kind, $0; kind = "" }' | tr '\n' ' '
    }
    # keys_saw PATTERN WHAT: key_events match the Perl PATTERN within 30 s.
    keys_saw() { within 300 keys_saw_now "$1" || fail "$2 reached the session as $(key_events)"; }
    keys_saw_now() { grep -q -P "$1" <<<"$(key_events)"; }
    point $((area_x + 300)) $((area_y + 300))
    mark
    # Again until one arrives: xev may not be watching yet.
    within 300 typed_a_arrives
    saw "(keysym 0x61, a)"
    mark
    DISPLAY=$display xdotool key A
    # xev names the letter's release after Shift's as a small one.
    keys_saw "^KeyPress Shift_L KeyPress A (?=.*KeyRelease Shift_L)(?=.*KeyRelease [aA] )" "a capital A"

    # rests_at X Y [X2]: the session's pointer is at (X, Y), or at (X2, Y), within 30 s; where it
    # is in where.
    rests_at() { within 300 rests_now "$@"; }
    rests_now() {
      where=$(on_xrdp_display xdotool getmouselocation | cut -d' ' -f1-2)
      [ "$where" = "x:$1 y:$2" ] || { [ -n "${3:-}" ] && [ "$where" = "x:$3 y:$2" ]; }
    }
    # The picture fills the area one to one; it may be centred half a pixel in from the area's
    # left edge, so the first place is read and the second follows by the same offset.
    point $((area_x + 321)) $((area_y + 123))
    rests_at 321 123 320 || fail "the session's pointer rests at $where, not near x:321 y:123"
    x=${where#x:} x=${x% *}
    point $((area_x + 321 + 37)) $((area_y + 123 + 21))
    rests_at $((x + 37)) 144 || fail "a move of (37, 21) took the session's pointer to $where from x:$x y:123"
    for button in 1 2 3 4 5; do
      mark
      DISPLAY=$display xdotool click "$button" || fail "xdotool failed"
      saw "ButtonRelease event"
      [ "$(since_mark | grep -o 'button [0-9]*' | sort -u)" = "button $button" ] ||
        fail "button $button reached the session as $(since_mark | grep -o 'button [0-9]*' | tr '\n' ' ')"
    done

    # The statistics panel of an RDP tab: the session's size, bitmaps only, no sound, no decode
    # time, and traffic while a window moves in the session.
    send_commands "statistics on"
    shows "$(session_size | sed "s/x/×/")"
    shows "Bitmap 100%"
    shows "—"
    cut -f3 "$work/texts.txt" | grep -q -x "Decode time" && fail "an RDP tab's statistics show a decode time"
    on_xrdp_display xlogo -geometry 200x200+0+0 2>/dev/null &
    pids+=($!)
    logo=$!
    received= step=0
    within 300 traffic_received || fail "the statistics show Received '$received' while a window moves"
    stop_pid "$logo"
    send_commands "statistics off"

    # The toolbar of an RDP tab: the keyboard menu and Ctrl+Alt+Del, none of the VNC controls.
    point $((area_x + 975 / 2)) $((area_y + 7))
    mark
    DISPLAY=$display click_text Ctrl+Alt+Del
    for caption in Quality Display Curtain View Control; do
      cut -f3 "$work/texts.txt" | grep -q -x "$caption" && fail "an RDP tab's toolbar shows $caption"
    done
    shows Keyboard
    pressed="^KeyPress Control_L KeyPress Alt_L KeyPress Delete "
    keys_saw "$pressed(?=.*KeyRelease Delete)(?=.*KeyRelease Alt_L)(?=.*KeyRelease Control_L)" "Ctrl+Alt+Del"

    # The session's pointer is the window's cursor over the picture: a two-colour cursor drawn
    # from bitmaps, which xrdp sends as a 24-bit 32x32 pointer.
    printf '#define c_width 16\n#define c_height 16\n#define c_x_hot 3\n#define c_y_hot 2\nstatic unsigned char c_bits[] = {\n%s};\n' \
      "0x00,0x00,0x0c,0x00,0x1c,0x00,0x3c,0x00,0x7c,0x00,0xfc,0x00,0xfc,0x01,0xfc,0x03,0x7c,0x00,0x6c,0x00,0xc4,0x00,0xc0,0x00,0x80,0x01,0x80,0x01,0x00,0x00,0x00,0x00" >"$work/c.xbm"
    printf '#define m_width 16\n#define m_height 16\nstatic unsigned char m_bits[] = {\n%s};\n' \
      "0x1e,0x00,0x1e,0x00,0x3e,0x00,0x7e,0x00,0xfe,0x00,0xfe,0x01,0xfe,0x03,0xfe,0x07,0xfe,0x07,0xfe,0x00,0xee,0x01,0xe6,0x01,0xc0,0x03,0xc0,0x03,0x80,0x03,0x00,0x00" >"$work/m.xbm"
    on_xrdp_display xsetroot -cursor "$work/c.xbm" "$work/m.xbm" -fg '#c03020' -bg '#20c0f0'
    point $((area_x + 400)) $((area_y + 300))
    on_xrdp_display "$cursor_image" >"$work/host_cursor.txt" || fail "no cursor image from the session"
    within 300 window_cursor_same 2>/dev/null
    same_cursor "$work/host_cursor.txt" "$work/window_cursor.txt" || fail "the window's cursor is not the session's: $(
      same_cursor "$work/host_cursor.txt" "$work/window_cursor.txt" 2>&1)"

    # A key held while its tab closes is released in the session.
    point $((area_x + 300)) $((area_y + 300))
    mark
    DISPLAY=$display xdotool keydown b || fail "xdotool failed"
    keys_saw "^KeyPress b $" "a held b"
    mark
    send_commands "close 1"
    keys_saw "^KeyRelease b $" "closing the tab with b held"
    DISPLAY=$display xdotool keyup b
    ;;
  resize)
    # The engine alone: 1001 x 150, asked before display control is ready, goes out once it is
    # as 1000 x 200 (an even width, at least 200 high), and xrdp grants it; 1000 x 700 follows.
    fingerprint=$(openssl x509 -in "$work/xrdp/cert.pem" -outform DER | sha256sum | cut -c1-64)
    WLOG_LEVEL=ERROR "$resize_client" "$address" "$xrdp_user" "$xrdp_password" "$fingerprint" \
      >"$work/resize.txt" 2>"$work/resize.log" || fail "the resizing session failed: $(tail -n 20 "$work/resize.log")"
    [ "$(cat "$work/resize.txt")" = "connected, display control not ready yet
desktop 1000x200 framebuffer 1000x200
desktop 1000x700 framebuffer 1000x700" ] || fail "the sizes went $(cat "$work/resize.txt") $(tail -n 20 "$work/resize.log")"
    xrdp_session_display
    within 300 session_size_is 1000x700 || fail "the session ended at $(session_size)"
    echo "PASS ($case)"
    exit 0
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
