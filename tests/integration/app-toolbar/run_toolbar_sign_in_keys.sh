#!/usr/bin/env bash
# run_toolbar_sign_in_keys.sh APP: the sign-in card answered with the pointer resting where its
# Sign In button is, once by Return and once by a click on the button; the card closes and the
# picture arrives under the resting pointer, and keys typed without moving it reach the host.
set -u
app=$1
. "$(dirname "$0")/toolbar_session.sh"

# sign_in_button: the Sign In button's middle on the screen, in button_x and button_y: the card's
# box in the accent colour.
sign_in_button() {
  local box w h x y
  box=$(steady_box "$display" 5B62E8 "975x766+$area_x+$area_y")
  IFS='x+' read -r w h x y <<<"$box"
  [ "${w:-0}" -gt 10 ] || fail "no Sign In button in the accent colour: '$box'"
  button_x=$((area_x + x + w / 2)) button_y=$((area_y + y + h / 2))
}

# typed_x_arrives: an x typed now reaches the host within half a second.
typed_x_arrives() { keys type x; host_saw "keysym 0x78, x" 5; }

start_server
for how in return click; do
  launch
  send_commands "connect 127.0.0.1:$port"
  rows_match "^127\\.0\\.0\\.1:$port\\t2\\t5\\t1\\t0\\tv\$"
  window_geometry Velmarquin "$display" || fail "no window"
  area_x=$((win_x + 305)) area_y=$((win_y + 34))
  # The pointer away from the card while its button is found, then resting on the button.
  point $((area_x + 10)) $((area_y + 700))
  sign_in_button
  point "$button_x" "$button_y"
  focused password_field
  keys type --delay 30 "$secret"
  if [ "$how" = return ]; then
    keys key Return
  else
    keys click 1
  fi
  rows_match "^127\\.0\\.0\\.1:$port\\t1\\t0\\t0\\t1\\t\$"
  # Typed until the host sees it, the pointer never moved: a session that takes the keys only
  # after a while still passes, one that never takes them fails.
  mark
  within 200 typed_x_arrives || fail "keys typed after signing in by $how did not reach the host"
  stop_app
done

exit 0
