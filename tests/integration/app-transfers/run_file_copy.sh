#!/usr/bin/env bash
# run_file_copy.sh APP APPLE_HOST DRAG_SOURCE: file copy both ways in the real program on the
# display of with_xvfb.sh, against the scripted Apple host's "files" play.
#   drag out  an xdotool drag out of the picture asks for the host's drag; its two files raise
#             "Save 2 items" once, which stays, also through a second drag out under it;
#             "Choose folder…" and the picker land both, byte for byte, the taken name as
#             "report 2.pdf".
#   cancel    a receive the host leaves running reads "Receiving…", then its progress; the row's
#             cancel sends the host command 5, the row reads "Cancelled" and the staging goes.
#   hostile   an item named "../x": "Failed (5)", the folder as it was, the session still live.
#   drop      two local files dropped on the picture (the drag source released by xdotool) reach
#             the host byte for byte; both rows read "Done".
set -u
app=$1 apple_host=$2 drag_source=$3
. "$(dirname "$0")/../support/program.sh"
app_timeout=100 fail_tail=40

[ -n "${DISPLAY:-}" ] || fail "no DISPLAY: run under with_xvfb.sh"
scratch_folders control saved local
program_env+=(DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb VELMARQUIN_LOG="info,velmarquin::app=debug"
  VELMARQUIN_TEST_CONTROL="$work/control")
secret=apple-pw7

"$apple_host" files bob "$secret" "$work/host.port" >"$work/host.log" 2>&1 &
pids+=($!)
wait_for_file "$work/host.port" || fail "the scripted host did not start"
port=$(cat "$work/host.port")
launch LANG=en_US.UTF-8 LANGUAGE= VELMARQUIN_COLOR_SCHEME=light RFB_PHASE1_AUTOCONNECT="127.0.0.1:$port" \
  RFB_APPLE_USERNAME=bob RFB_APPLE_PASSWORD="$secret"
rows_match "\\t1\\t0\\t0\\t1\\t"
wait_for_line "^painted" "$work/host.log" || fail "the host did not paint"
window_geometry Velmarquin "$DISPLAY" || fail "no window"
# The picture fills the session area right of the 305 px sidebar, below the 34 px caption.
pic_x=$((win_x + 305 + (win_w - 305) / 2)) pic_y=$((win_y + 34 + (win_h - 34) * 3 / 4))
picture_shown() {
  import -window root "$work/root.png" 2>/dev/null &&
    [ "$(pixel_colour "$work/root.png" "$pic_x" "$pic_y" | tr A-F a-f)" = 336699 ]
}
within 300 picture_shown || fail "the window does not show the host's picture"
drag_requests() { grep -c "^drag requested" "$work/host.log"; }

offers() { grep -c "asking where to save dragged files" "$log_file"; }
offers_reach() { [ "$(offers)" -ge "$1" ]; }

# drag_away: a press on the picture and a move out over the sidebar.
drag_away() {
  xdotool mousemove --sync "$pic_x" "$pic_y" mousedown 1 || fail "xdotool failed"
  for step in 1 2 3 4 5 6; do
    xdotool mousemove --sync $((pic_x - step * (pic_x - win_x - 150) / 6)) "$pic_y"
    sleep 0.1
  done
}
# drag_out OFFERS: drag_away, released once the program has offered the host's answer, its
# OFFERS-th (a release before it withdraws the request).
drag_out() {
  drag_away
  within 300 offers_reach "$1" || fail "no offer $1 of the host's drag"
  xdotool mouseup 1
}

# status_shown PATTERN: a text of the window matches the whole of PATTERN (Perl).
status_shown() { texts && grep -q -P "\t$1\$" "$work/texts.txt"; }
# listing: the saved folder's entries with their SHA-256, hidden ones included.
listing() { (cd "$work/saved" && find . -mindepth 1 -printf '%p %y %s\n' | sort && find . -type f -exec sha256sum {} + | sort); }

case="drag out"
printf 'old report' >"$work/saved/report.pdf"
printf 'older report' >"$work/saved/report 1.pdf"
drag_out 1
[ "$(drag_requests)" = 1 ] || fail "the drag out asked the host $(drag_requests) times"
shows "Save 2 items"
# Only a fixed wait shows that the dialog stays; a longer one would only let a late close pass.
sleep 1
shows "Save 2 items"
# A second drag out while the dialog is shown: the dialog holds the pointer, so the host is not
# asked again, and the dialog stays; its drag was offered once.
drag_away
xdotool mouseup 1
sleep 1
[ "$(drag_requests)" = 1 ] || fail "a drag out under the dialog asked the host; $(drag_requests) requests"
[ "$(offers)" = 1 ] || fail "one drag was offered $(offers) times"
shows "Save 2 items"

click_text "Choose folder…"
picker=
# picker_shown: a window besides the program's, the folder picker, in picker.
picker_shown() {
  for id in $(xdotool search --onlyvisible --name . 2>/dev/null); do
    [ "$(xdotool getwindowname "$id")" != Velmarquin ] && picker=$id
  done
  [ -n "$picker" ]
}
# Its first opening loads the file dialog, which takes long on busy cores.
within 600 picker_shown || fail "no folder picker opened"
eval "$(xdotool getwindowgeometry --shell "$picker")"
xdotool mousemove --sync $((X + 20)) $((Y + HEIGHT - 10)) || fail "xdotool failed"
xdotool key ctrl+a type --delay 20 "$work/saved"
xdotool key Return
wait_for_file "$work/saved/notes.txt" || fail "notes.txt did not land: $(ls "$work/saved")"
wait_for_file "$work/saved/report 2.pdf" || fail "report.pdf did not land as 'report 2.pdf': $(ls "$work/saved")"
[ "$(cat "$work/saved/report 2.pdf")" = "report from the host" ] || fail "report 2.pdf holds other bytes"
[ "$(cat "$work/saved/notes.txt")" = "notes from the host" ] || fail "notes.txt holds other bytes"
[ "$(cat "$work/saved/report.pdf")" = "old report" ] || fail "report.pdf was changed"
[ "$(cat "$work/saved/report 1.pdf")" = "older report" ] || fail "report 1.pdf was changed"
shows "Done, as report 2.pdf"
shows "Done"
no_staging() { ! ls -a "$work/saved" | grep -q '^\.velmarquin-transfer-'; }
within 300 no_staging || fail "a staging folder was left"

case=cancel
drag_out 2
click_text "Save to “saved”"
wait_for_line "^download /Users/ann/slow.bin" "$work/host.log" || fail "the host was not asked for slow.bin: $(tr "\n" "|" <"$work/host.log")"
# Before the host answers, the row waits.
shows "Receiving…"
touch "$work/host.port.answer"
within 300 status_shown "Receiving .* of 67\.1 MB" ||
  fail "the slow receive's row does not read as running: $(cut -f3- "$work/texts.txt" | tr '\n' '|')"
staging() { ls -a "$work/saved" | grep -q '^\.velmarquin-transfer-'; }
within 300 staging || fail "the running receive has no staging folder"
text_place=
within 300 text_still "slow.bin"
cancels_reach() { [ "$(grep -c "^cancel " "$work/host.log")" -ge "$1" ]; }
window_geometry Velmarquin "$DISPLAY" || fail "no window"
# The row's cancel stands at its right end, 156 px right of the name's centre.
xdotool mousemove --sync $((win_x + at_x + 156)) $((win_y + at_y)) click 1 || fail "xdotool failed"
within 300 cancels_reach 1 || fail "the host was not told of the cancel"
shows "Cancelled"
within 300 no_staging || fail "the cancelled receive left its staging folder"
[ ! -e "$work/saved/slow.bin" ] || fail "the cancelled receive landed slow.bin"

case=hostile
before=$(listing)
drag_out 3
click_text "Save to “saved”"
shows "Failed (5)"
within 300 cancels_reach 2 || fail "the host was not told of the failure"
within 300 no_staging || fail "the failed receive left its staging folder"
[ "$(listing)" = "$before" ] || fail "the folder changed: $(listing)"
rows_match "\\t1\\t0\\t0\\t1\\t"
within 300 picture_shown || fail "the session no longer shows the host's picture"

case=drop
head -c 300000 /dev/urandom >"$work/local/photo.jpg"
printf 'a note' >"$work/local/note.txt"
DISPLAY=$DISPLAY "$drag_source" "$work/local/photo.jpg" "$work/local/note.txt" >"$work/source.log" 2>&1 &
pids+=($!)
wait_for_line "^ready" "$work/source.log" || fail "the drag source did not start"
read -r sx sy <<<"$(sed -n 's/^ready \([0-9]*\) \([0-9]*\)$/\1 \2/p' "$work/source.log")"
xdotool mousemove --sync "$sx" "$sy" mousedown 1 || fail "xdotool failed"
for step in 1 2 3 4 5 6 7 8; do
  xdotool mousemove --sync $((sx + step * (pic_x - sx) / 8)) $((sy + step * (pic_y - sy) / 8))
  sleep 0.2
done
# A move the picture answers, and the release once it has taken the drag.
xdotool mousemove "$((pic_x + 2))" "$pic_y"
wait_for_line "^accepted" "$work/source.log" || fail "the picture did not take the drag"
xdotool mouseup 1
wait_for_line "^drop" "$work/host.log" || fail "the drop did not reach the host: $(tail -3 "$log_file")"
for file in photo.jpg note.txt; do
  want="received $file $(sha256sum "$work/local/$file" | cut -d' ' -f1)"
  wait_for_line "^$want\$" "$work/host.log" || fail "the host did not receive $file whole: $(grep received "$work/host.log")"
done
sends_done() { texts && [ "$(cut -f3- "$work/texts.txt" | grep -c -x "Done")" -ge 3 ]; }
within 300 sends_done || fail "the sends' rows do not read Done"
grep -q "^failure" "$work/host.log" && fail "the host failed: $(grep failure "$work/host.log")"
stop_app
echo PASS
