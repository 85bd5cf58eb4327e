# Sourced by the update scripts after program.sh.

# texts_match PATTERN: what the update dialog shows (state, progress, version, notes, visible,
# failed step, detail) matches PATTERN within 30 s.
texts_match() {
  within 300 update_texts_hold "$1" || fail "the update dialog shows '$(cat "$work/texts.txt" 2>/dev/null)', not '$1'"
}
update_texts_hold() {
  kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
  ask update-texts "$work/texts.txt" && grep -q -P "$1" "$work/texts.txt" 2>/dev/null
}

# keys KEY...: key presses to the program's window, the pointer resting over the session area,
# where no keyboard grab may keep the keys from a card.
keys() {
  local key
  window_geometry Velmarquin "$display" || fail "no window"
  DISPLAY=$display xdotool mousemove $((win_x + win_w * 68 / 100)) $((win_y + win_h * 80 / 100)) || fail "xdotool failed"
  DISPLAY=$display xdotool search --onlyvisible --name '^Velmarquin$' windowfocus --sync >/dev/null 2>&1
  for key in "$@"; do
    DISPLAY=$display xdotool key "$key" || fail "xdotool failed"
    sleep 0.2
  done
}
