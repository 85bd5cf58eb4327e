#!/usr/bin/env bash
# run_toolbar_actions.sh APP [open]: the session toolbar's controls over a live tab, each found
# by its caption. Over a server with a VNC password, signed in through the sign-in card: View
# keeps keys and clicks from the host and drops the Ctrl+Alt+Del button, Control lets them
# through again, the button sends the combination, the Quality list takes the keys while open,
# its entries grey with the reason as tool tip (the host keeps its own quality), and closes on
# Escape with no choice, and the note names the password; a click on the handle reaches no
# control; in a 720 px window every control lies in the area (the statistics toggle opens the
# panel), and View and Control work there.
# Over an open server (open): the note says the session is not encrypted.
set -u
app=$1 mode=${2:-}
. "$(dirname "$0")/toolbar_session.sh"

start_server "$mode"
open_session "$mode"

# shown CAPTION: the window shows a text of exactly that caption; its centre on the display in
# text_x, text_y. Status 2: the program gave no texts.
shown() {
  local line
  ask texts "$work/texts.txt" || return 2
  line=$(awk -F'\t' -v caption="$1" '$3 == caption { print; exit }' "$work/texts.txt")
  [ -n "$line" ] || return 1
  text_x=$((win_x + $(cut -f1 <<<"$line"))) text_y=$((win_y + $(cut -f2 <<<"$line")))
}
# appears CAPTION, goes CAPTION: the window shows that caption, or no longer does, within 20 s.
appears() { within 200 shown "$1"; }
goes() { within 200 not_shown "$1"; }
not_shown() { shown "$1"; [ $? = 1 ]; }
# press CAPTION [LOGGED]: the bar engaged, a click on the control of that caption; where LOGGED is
# given, the log has a line more that matches it within 20 s (what the click did).
press() {
  engage
  appears "$1" || fail "the bar shows no \"$1\": $(cut -f3 "$work/texts.txt" | tr '\n' '|')"
  [ -z "${2:-}" ] || logged_before=$(logged "$2")
  click "$text_x" "$text_y"
  [ -z "${2:-}" ] || within 200 logged_more "$2" || fail "pressing \"$1\" logged no '$2'"
}
# logged PATTERN: how many lines of the log match it; logged_more PATTERN: more than logged_before.
logged() { grep -c -E "$1" "$log_file" 2>/dev/null; }
logged_more() { [ "$(logged "$1")" -gt "$logged_before" ]; }
viewing='view only switched .*view_only=true' controlling='view only switched .*view_only=false'

# only_marker_since_mark WHAT: the first key typed over the picture reaches the host, and nothing
# else reached it since the mark. Input reaches the host in order, so what WHAT sent before it
# would show first.
only_marker_since_mark() {
  point $((area_x + 300)) $((area_y + 300))
  keys key y
  host_saw "keysym 0x79, y" 300 || fail "a key over the picture did not reach the host after $1"
  [ -z "$(key_events | grep -v -x -E 'Key(Press|Release) y')$(new_events | grep 'Button')" ] ||
    fail "$1 reached the host: $(new_events)"
}
# key_events: the key presses and releases xev showed since the mark, one "KeyPress NAME" a line.
key_events() {
  new_events | awk '/^Key(Press|Release) event/ { kind = $1 } kind && /keysym/ {
    sub(/.*keysym 0x[0-9a-f]+, /, ""); sub(/\).*/, ""); print kind, $0; kind = "" }'
}

if [ "$mode" = open ]; then
  engage
  appears "Not encrypted" || fail "no \"Not encrypted\" note: $(cut -f3 "$work/texts.txt" | tr '\n' '|')"
  exit 0
fi

engage
appears "VNC password: screen and clipboard not encrypted" ||
  fail "no password note: $(cut -f3 "$work/texts.txt" | tr '\n' '|')"

# view_still: View shows where it showed at the last reading, kept in view_x (the bar changes
# width over an animation, so a first reading may be taken mid-way).
view_still() {
  shown View || return 1
  [ "$text_x" = "$view_x" ] && return 0
  view_x=$text_x
  return 1
}
# view_stays: View, pressed, stays under the pointer while the row loses Ctrl+Alt+Del.
view_stays() {
  appears View || fail "the bar shows no View"
  view_x=
  within 100 view_still || fail "View did not stand still ($1): last at x $view_x"
  local before=$text_x
  press View "$viewing"
  goes "Ctrl+Alt+Del" || fail "View left the Ctrl+Alt+Del button ($1)"
  # The bar narrows over 120 ms while its cells keep the room it had: where View comes to rest.
  view_x=
  within 100 view_still && [ "$text_x" = "$before" ] || fail "View moved from x $before to $text_x under the pointer ($1)"
}
# View: nothing reaches the host, and there is no Ctrl+Alt+Del to send.
engage
view_stays "1280 px"
reaches_host x "event" 10 && fail "View let a key or click reach the host: $(new_events)"
engage
shown "Ctrl+Alt+Del" && fail "the Ctrl+Alt+Del button shows in View"
# Control again: both arrive.
press Control "$controlling"
reaches_host x "keysym 0x78, x" || fail "a key in Control did not reach the host"
reaches_host x "ButtonPress event" || fail "a click in Control did not reach the host"

# The button sends the combination, each key pressed and released.
combination="KeyPress Control_L|KeyPress Alt_L|KeyPress Delete|KeyRelease Delete|KeyRelease Alt_L|KeyRelease Control_L"
# combination_seen: xev showed every press and release of the combination since the mark.
combination_seen() {
  local event
  while IFS= read -r event; do key_events | grep -qx "$event" || return 1; done <<<"${combination//|/$'\n'}"
}
mark
press "Ctrl+Alt+Del"
within 200 combination_seen || fail "the host saw not all of $combination: $(key_events | tr '\n' '|')"

# The Quality list opens over this host too, but the host keeps its own quality: the entries are
# grey, Down and Return choose nothing and reach the host neither, and the entry picked with the
# keys shows why as its tool tip.
chosen() { grep -c 'quality chosen' "$log_file" 2>/dev/null; }
before=$(chosen)
press Quality
appears "B&W" || fail "the Quality list did not open"
mark
keys key Down
appears "This host keeps its own picture quality" || fail "no tool tip on the grey entries: $(cut -f3 "$work/texts.txt" | tr '\n' '|')"
keys key Return
appears "B&W" || fail "Return on a grey entry closed the list"
keys key Escape
goes "B&W" || fail "Escape left the list open"
only_marker_since_mark "keys for the open list"
[ "$(chosen)" = "$before" ] || fail "a grey entry was chosen"
# Escape closes it with no choice.
before=$(chosen)
press Quality
appears "B&W" || fail "the Quality list did not open again"
mark
keys key Escape
goes "B&W" || fail "Escape left the list open"
only_marker_since_mark "Escape"
[ "$(chosen)" = "$before" ] || fail "Escape logged a choice"

# A click on the handle reaches none of the controls the bar opens under the resting pointer.
point "$centre_x" $((area_y + 300))
within 200 at_rest || fail "the bar did not collapse"
engage
mark
DISPLAY=$display xdotool click 1 || fail "xdotool failed"
only_marker_since_mark "a click on the handle"

# At the window's 720 px minimum the area beside the sidebar is 415 px wide: every control lies
# inside it, and View and Control still work from there.
window_geometry Velmarquin "$display" || fail "no window"
DISPLAY=$display xdotool windowsize "$(DISPLAY=$display xdotool search --onlyvisible --name '^Velmarquin$' | head -n 1)" 720 "$win_h" ||
  fail "xdotool failed"
window_is_720() { window_geometry Velmarquin "$display" && [ "$win_w" = 720 ]; }
within 200 window_is_720
[ "$win_w" = 720 ] || fail "the window is $win_w wide, not 720"
centre_x=$((area_x + 415 / 2))
engage
for caption in Pin Adaptive Control View "Ctrl+Alt+Del"; do
  appears "$caption" || fail "at 720 px the bar shows no \"$caption\": $(cut -f3 "$work/texts.txt" | tr '\n' '|')"
  [ "$text_x" -gt "$area_x" ] && [ "$text_x" -lt $((area_x + 415)) ] ||
    fail "at 720 px \"$caption\" lies at x $text_x, outside the area from $area_x to $((area_x + 415))"
done
# The statistics toggle, which has no caption, ends the bar on whichever line it lies: the bar's
# right end is where its fill ends in the top padding.
shoot
bar_right=$(python3 - "$work/shot.png" "$centre_x" $((area_y + 2)) <<'PY'
import subprocess, sys
path, centre, top = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
padding = subprocess.run(["convert", path, "-crop", f"1280x1+0+{top}", "+repage", "-depth", "8", "rgb:-"],
                         capture_output=True, check=True).stdout
want = padding[centre * 3:centre * 3 + 3]
right = centre
while (right + 1) * 3 < len(padding) and all(abs(padding[(right + 1) * 3 + i] - w) <= 3 for i, w in enumerate(want)):
    right += 1
print(right + 1)
PY
)
statistics_open=
for line_y in $((area_y + 50)) $((area_y + 18)); do
  click $((bar_right - 24)) "$line_y"
  appears "Received" && { statistics_open=1; break; }
  engage
done
[ -n "$statistics_open" ] || fail "at 720 px no statistics toggle at the bar's right end ($bar_right)"
engage
view_stays "720 px"
reaches_host x "event" 10 && fail "View at 720 px let a key or click reach the host: $(new_events)"
press Control "$controlling"
reaches_host x "keysym 0x78, x" || fail "a key in Control at 720 px did not reach the host"

exit 0
