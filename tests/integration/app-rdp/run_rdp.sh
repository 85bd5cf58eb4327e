#!/usr/bin/env bash
# Runs the program under a private Xvfb with scratch folders, opens an RDP tab to a
# freerdp-shadow-cli3 server that shadows an Xvfb of its own, and answers the certificate card
# with a real click.
set -u
app=$1 case=$2
. "$(dirname "$0")/../support/program.sh"
app_timeout=100 fail_tail=40

secret='Passw0rd!'
scratch_folders frames control shadow
n=$(free_display) || fail "no free display"
start_xvfb "$n" || fail "Xvfb did not start"
display=":$n"
program_env+=(DISPLAY="$display" QT_QPA_PLATFORM=xcb VELMARQUIN_LOG="debug" VELMARQUIN_TEST_FRAME_DIR="$work/frames"
  VELMARQUIN_TEST_CONTROL="$work/control")

case $case in
  tls_first_use | tls_saved | tls_changed) start_shadow tls "$work/shadow" ;;
  nla_environment | nla_no_gfx | nla_wrong_password) start_shadow nla "$work/shadow" tester "$secret" ;;
esac
xsetroot -display ":$shadow_display" -solid "#3366cc"
address="127.0.0.1:$shadow_port"
presented=$(shadow_fingerprint "$work/shadow")

# kept FINGERPRINT: the host file holds that certificate fingerprint within 30 s.
kept() { within 300 grep -r -q -F "\"$1\"" "$work/config"; }
# keys ARG...: xdotool on the program's display, the pointer resting over the session area.
keys() {
  window_geometry Velmarquin "$display" || fail "no window"
  DISPLAY=$display xdotool mousemove $((win_x + win_w * 68 / 100)) $((win_y + win_h * 80 / 100)) || fail "xdotool failed"
  DISPLAY=$display xdotool "$@" || fail "xdotool failed"
}
# sign_in_card ACCOUNT PASSWORD: the sign-in card for a Windows account, answered by typing.
sign_in_card() {
  shows "Sign in to $address"
  shows "127.0.0.1:$shadow_port, Windows account"
  keys type --delay 30 "$1"
  keys key Return
  keys type --delay 30 "$2"
  keys key Return
}
# first_use_card: the card for a certificate not remembered yet, with openssl's fingerprint.
first_use_card() {
  shows "$address presents a certificate not remembered yet"
  shows "No TLS certificate is remembered for this host yet. Continue only if the fingerprint below is the host's; it will then be remembered."
  shows "Presented   $presented"
  cut -f3 "$work/texts.txt" | grep -q "^Remembered" && fail "the first-use card shows a remembered line"
  return 0
}

case $case in
  tls_first_use)
    launch
    send_commands "connect rdp://$address"
    # With no account the session asks for one first; the host asks none over TLS alone.
    sign_in_card tester anything
    first_use_card
    DISPLAY=$display click_text Continue
    DISPLAY=$display shows_colour 3366CC 2
    # Drawn on the CPU (llvmpipe here), the window offers no Graphics Pipeline: bitmaps show.
    grep -q -F "the Graphics Pipeline is not offered: the window draws on the CPU" "$log_file" ||
      fail "the Graphics Pipeline was offered to a window drawn on the CPU"
    grep -q -F 'certificate answered' "$log_file" || fail "the answer was not logged"
    # The host goes away and comes back on its port with its certificate: the tab says it retries
    # (the first pause lasts half a second, so whichever attempt the window shows counts) and
    # connects again without a second question.
    kill -9 "$shadow_pid"
    notice='\tConnection lost, retrying in [0-9]+s \(attempt [1-8] of 8\)$'
    retry_notice() { texts && grep -q -P "$notice" "$work/texts.txt"; }
    within 600 retry_notice || fail "no retry notice: $(cut -f3- "$work/texts.txt" | tr '\n' '|')"
    shadow_port_wanted=$shadow_port start_shadow tls "$work/shadow"
    xsetroot -display ":$shadow_display" -solid "#cc6633"
    DISPLAY=$display shows_colour CC6633 2
    [ "$(grep -c 'certificate answered' "$log_file")" = 1 ] || fail "the certificate was asked about again"
    ;;
  tls_saved)
    # A saved RDP host without a fingerprint: the same question, and the host file keeps the one
    # accepted.
    launch
    send_commands "bridge new_host" "bridge-set host_protocol 1" "bridge-set editor_name shadow" \
      "bridge-set editor_host 127.0.0.1" "bridge-set editor_port $shadow_port" "bridge host_editor_saved"
    listed "^b:[0-9a-f-]{36}\tshadow\t"
    window_geometry Velmarquin "$display" || fail "no window"
    DISPLAY=$display xdotool mousemove --sync $((win_x + 150)) $((win_y + 128)) click --repeat 2 --delay 80 1 ||
      fail "xdotool failed"
    address=shadow
    sign_in_card tester anything
    first_use_card
    DISPLAY=$display click_text Continue
    DISPLAY=$display shows_colour 3366CC 2
    hex=$(echo "$presented" | tr -d ' ' | tr A-F a-f)
    kept "$hex" || fail "the host file does not keep the accepted certificate"
    # The editor's forget row reads the fingerprint openssl gives, in groups of four.
    grouped=$(openssl x509 -in "$work/shadow/.config/freerdp/shadow/shadow.crt" -noout -fingerprint -sha256 |
      sed 's/^.*=//; s/://g' | sed -E 's/(....)/\1 /g; s/ $//')
    key=$(grep -o -P '^b:[0-9a-f-]{36}(?=\tshadow\t)' "$work/rows.txt" | head -n 1)
    send_commands "bridge host_edit $key"
    shows "$grouped"
    ;;
  tls_changed)
    # A saved host that comes back with another certificate: both fingerprints, Cancel keeps the
    # remembered one in the host file, Continue stores the new one.
    launch
    send_commands "bridge new_host" "bridge-set host_protocol 1" "bridge-set editor_name shadow" \
      "bridge-set editor_host 127.0.0.1" "bridge-set editor_port $shadow_port" "bridge host_editor_saved"
    listed "^b:[0-9a-f-]{36}\tshadow\t"
    key=$(grep -o -P '^b:[0-9a-f-]{36}(?=\tshadow\t)' "$work/rows.txt" | head -n 1)
    send_commands "bridge host_open $key"
    address=shadow
    sign_in_card tester anything
    first_use_card
    DISPLAY=$display click_text Continue
    DISPLAY=$display shows_colour 3366CC 2
    old=$(echo "$presented" | tr -d ' ' | tr A-F a-f)
    kept "$old" || fail "the host file does not keep the accepted certificate"
    kill -9 "$shadow_pid"
    shadow_port_wanted=$shadow_port start_shadow tls "$work/shadow2"
    xsetroot -display ":$shadow_display" -solid "#cc6633"
    changed=$(shadow_fingerprint "$work/shadow2")
    new=$(echo "$changed" | tr -d ' ' | tr A-F a-f)
    # The tab's own retry meets the new certificate.
    shows "shadow presents a different certificate"
    shows "Remembered  $presented"
    shows "Presented   $changed"
    DISPLAY=$display click_text Cancel
    wait_for_line "prompt cancelled.*prompt=certificate" "$log_file" || fail "Cancel logged no 'prompt cancelled'"
    no_rows() { ask rows "$work/rows.txt" && [ ! -s "$work/rows.txt" ]; }
    within 300 no_rows || fail "the tab stayed after Cancel: $(cat "$work/rows.txt")"
    grep -r -q -F "\"$old\"" "$work/config" || fail "Cancel lost the remembered certificate"
    grep -r -q -F "\"$new\"" "$work/config" && fail "Cancel stored the new certificate"
    send_commands "bridge host_open $key"
    sign_in_card tester anything
    shows "shadow presents a different certificate"
    DISPLAY=$display click_text Continue
    DISPLAY=$display shows_colour CC6633 2
    kept "$new" || fail "the host file does not hold the new certificate"
    grep -r -q -F "\"$old\"" "$work/config" && fail "the host file still holds the old certificate"
    ;;
  nla_wrong_password)
    # A wrong password over CredSSP brings the sign-in card back with the host's refusal, without
    # asking about the certificate again; the right one then connects.
    launch
    send_commands "connect rdp://$address"
    sign_in_card tester "not-$secret"
    first_use_card
    DISPLAY=$display click_text Continue
    shows "Sign in to $address"
    shows "$address: the server rejected the account or password. Try again."
    focused account_field
    keys key ctrl+a
    keys type --delay 30 tester
    keys key Return
    keys type --delay 30 "$secret"
    keys key Return
    DISPLAY=$display shows_colour 3366CC 2
    [ "$(grep -c 'certificate answered' "$log_file")" = 1 ] || fail "the certificate was asked about again"
    grep -q -F -e "$secret" "$log_file" "$work/stderr.log" && fail "the password was logged"
    ;;
  nla_environment)
    # The picture comes through the GPU compositor (llvmpipe here, on which the window would
    # otherwise draw on the CPU and offer no Graphics Pipeline), in AVC.
    launch VELMARQUIN_RENDERER=gl RFB_PHASE1_AUTOCONNECT="rdp://$address" RFB_APPLE_USERNAME=tester RFB_APPLE_PASSWORD="$secret"
    first_use_card
    DISPLAY=$display click_text Continue
    DISPLAY=$display shows_colour 3366CC 2
    grep -q -F "picture: compositor output" "$log_file" || fail "the picture did not come from the compositor"
    # The compositor decodes H.264, so the host sends its picture in AVC.
    grep -q -F "AVC rectangle decoded" "$log_file" || fail "the host's AVC was not drawn"
    grep -q -F -e "$secret" "$log_file" "$work/stderr.log" && fail "the password was logged"
    ;;
  nla_no_gfx)
    # Without the Graphics Pipeline the host's bitmaps reach the framebuffer.
    launch RFB_NO_GFX=1 RFB_PHASE1_AUTOCONNECT="rdp://$address" RFB_APPLE_USERNAME=tester RFB_APPLE_PASSWORD="$secret"
    first_use_card
    DISPLAY=$display click_text Continue
    DISPLAY=$display shows_colour 3366CC 2
    grep -q -F "RFB_NO_GFX: the Graphics Pipeline is not offered" "$log_file" || fail "RFB_NO_GFX was not noted"
    grep -q -F "picture: compositor output" "$log_file" && fail "the picture came from a compositor"
    ;;
esac
kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
echo "PASS ($case)"
