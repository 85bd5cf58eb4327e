#!/usr/bin/env bash
# run_toolbar.sh APP: the session toolbar over a live tab: the handle at rest, engaged under the
# pointer, collapsed 2.5 s after the pointer left, kept open when pinned, and the picture still
# taking keys and clicks meanwhile. The program runs under a private Xvfb
# in the dark scheme; the server is an Xtigervnc with a VNC password, answered through the
# sign-in card, and an xev window on it shows what reaches the host.
set -u
app=$1
. "$(dirname "$0")/toolbar_session.sh"

start_server
open_session

# At rest the bar is the handle only.
shoot
bar_at $((centre_x - 40)) $((area_y + 7)) || fail "no collapsed handle at the top of the area"
bar_at "$centre_x" $((area_y + 34)) && fail "the bar is engaged at rest"
# The pointer on it engages it; leaving it, the bar stays for the linger time, then collapses.
engage
point "$centre_x" $((area_y + 500))
# A shot is slow under load: the collapse lies between the last shot that shows the bar and the
# first that does not, each timed at its start.
left=$(date +%s%N) engaged_at=0 collapsed_at=
for _ in $(seq 1 60); do
  at=$((($(date +%s%N) - left) / 1000000))
  shoot
  bar_at "$centre_x" $((area_y + 34)) || { collapsed_at=$at; break; }
  engaged_at=$at
  sleep 0.1
done
[ -n "$collapsed_at" ] && [ "$collapsed_at" -ge 2000 ] && [ "$engaged_at" -le 3000 ] ||
  fail "the bar collapsed between $engaged_at and ${collapsed_at:-never} ms, not at 2.5 ± 0.5 s"

# Pinned, it stays while the pointer works the picture.
pin
point "$centre_x" $((area_y + 500))
sleep 3
shoot
bar_at "$centre_x" $((area_y + 34)) || fail "the pinned bar collapsed"

# In Control, the default, keys and clicks over the picture reach the host.
reaches_host x "keysym 0x78, x" || fail "a key in Control did not reach the host"

exit 0
