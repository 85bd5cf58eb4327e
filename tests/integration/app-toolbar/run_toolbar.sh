#!/usr/bin/env bash
# run_toolbar.sh APP: the session toolbar over a live tab: the handle at rest, engaged under the
# pointer, collapsed after the pointer left (not within 2 s of the 2.5 s linger), kept open when
# pinned, and the picture still taking keys and clicks meanwhile. The program runs under a private
# Xvfb in the dark scheme; the server is an Xtigervnc with a VNC password, answered through the
# sign-in card, and an xev window on it shows what reaches the host.
set -u
app=$1
. "$(dirname "$0")/toolbar_session.sh"

start_server
open_session

# At rest the bar is the handle only.
within 200 at_rest || {
  bar_at $((centre_x - 40)) $((area_y + 7)) || fail "no collapsed handle at the top of the area"
  fail "the bar is engaged at rest"
}
# The pointer on it engages it; leaving it, the bar stays for the linger time, then collapses.
engage
# The collapse lies after the end of the last shot that shows the bar: no shot that ended within
# 2 s of the pointer's leaving may show it collapsed. Busy cores only delay the collapse, so it
# is awaited for 20 s.
left=$(date +%s%N)
point "$centre_x" $((area_y + 500))
# collapsed_late: a shot taken now shows the bar collapsed, and it ended 2 s or more after the
# pointer left.
collapsed_late() {
  local collapsed=
  engaged || collapsed=1
  shot_end=$((($(date +%s%N) - left) / 1000000))
  [ -z "$collapsed" ] && return 1
  [ "$shot_end" -ge 2000 ] || fail "the bar collapsed within $shot_end ms, before the linger time of 2.5 s"
}
within 200 collapsed_late || fail "the bar did not collapse within 20 s of the pointer's leaving"

# Pinned, it stays while the pointer works the picture.
pin
stays_engaged "$centre_x" $((area_y + 500))

# In Control, the default, keys and clicks over the picture reach the host.
reaches_host x "keysym 0x78, x" || fail "a key in Control did not reach the host"

exit 0
