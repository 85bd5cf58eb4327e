#!/usr/bin/env bash
# run_toolbar_keyboard.sh APP: with the keyboard alone, the pointer resting over the picture all
# along, a certificate question over the live picture takes the keys: Tab moves the focus from
# one of its buttons to the other and no key reaches the host; once Continue answers it by the
# keyboard, keys reach the host again.
set -u
app=$1
. "$(dirname "$0")/toolbar_session.sh"

start_server
open_session
# The window holds the keyboard focus, as a desktop gives it to the window in front.
keys search --name '^Velmarquin$' windowfocus --sync
point $((area_x + 300)) $((area_y + 300))
reaches_host x "keysym 0x78, x" || fail "a key over the picture did not reach the host before the card"

remembered=$(printf 'AB%.0s' $(seq 1 32))
presented=$(printf 'CD%.0s' $(seq 1 32))
send_commands "certificate 1 $remembered $presented"
rows_match "\\t1\\t0\\t4\\t1\\t"
sleep 0.5

# focused: the caption of the control with the keyboard focus.
focused() { texts; awk -F'\t' '$1 == "focus" { print $3 }' "$work/texts.txt"; }
mark
keys type x
# The chain runs through both buttons one after the other.
chain=
for _ in 1 2 3 4; do
  keys key Tab
  chain+="$(focused)|"
done
case $chain in *"Cancel|Continue|"*) ;; *) fail "Tab did not move from Cancel to Continue: $chain; host saw: $(new_events | grep -o "keysym[^)]*" | tr "\n" " ")" ;; esac
sleep 0.5
[ -z "$(new_events)" ] || fail "keys typed to the card reached the host: $(new_events)"

# Continue answers the card; the picture under the resting pointer takes keys again.
for _ in 1 2 3 4; do
  [ "$(focused)" = Continue ] && break
  keys key Tab
done
[ "$(focused)" = Continue ] || fail "Tab never reached Continue"
mark
keys key Return
rows_match "\\t1\\t0\\t0\\t1\\t"
sleep 0.5
[ -z "$(new_events)" ] || fail "the Return that answered the card reached the host: $(new_events)"
keys key x
host_saw "keysym 0x78, x" || fail "a key over the picture did not reach the host after the card"

exit 0
