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

# focus_caption: the caption of the control with the keyboard focus; moved_from CAPTION: the
# focus is on another control than that.
focus_caption() { texts; awk -F'\t' '$1 == "focus" { print $3 }' "$work/texts.txt"; }
moved_from() { [ "$(focus_caption)" != "$1" ]; }
shows Cancel
shows Continue
mark
keys type x
# The chain runs through both buttons one after the other, each Tab awaited.
chain=
for _ in 1 2 3 4; do
  before=$(focus_caption)
  keys key Tab
  within 100 moved_from "$before"
  chain+="$(focus_caption)|"
done
case $chain in *"Cancel|Continue|"*) ;; *) fail "Tab did not move from Cancel to Continue: $chain; host saw: $(new_events | grep -o "keysym[^)]*" | tr "\n" " ")" ;; esac

# Continue answers the card; the picture under the resting pointer takes keys again. Input
# reaches the host in order, so a key typed to the card, or the Return that answered it, would
# show before the y typed after.
for _ in 1 2 3 4; do
  before=$(focus_caption)
  [ "$before" = Continue ] && break
  keys key Tab
  within 100 moved_from "$before"
done
[ "$(focus_caption)" = Continue ] || fail "Tab never reached Continue"
keys key Return
rows_match "\\t1\\t0\\t0\\t1\\t"
keys key y
host_saw "keysym 0x79, y" || fail "a key over the picture did not reach the host after the card"
others=$(new_events | grep -o 'keysym 0x[0-9a-f]*, [A-Za-z_]*' | grep -v ', y$')
[ -z "$others" ] || fail "keys typed to the card, or the Return that answered it, reached the host: $others"

exit 0
