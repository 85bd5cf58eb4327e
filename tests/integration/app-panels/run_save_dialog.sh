#!/usr/bin/env bash
# run_save_dialog.sh APP CASE: the dialog that asks where to save the files a host dragged out of
# its screen, in the real program on the display of with_xvfb.sh. No server here drags files, so
# the test control puts the offers on the tab. The tab's server accepts the connection and says
# nothing: the session stays in its handshake and publishes no further state, so the offer stands
# (a session that cannot receive files drops it at its next published state).
#   cancel   the one-item and three-item titles; Cancel clicked, and Escape, drop the offer.
#   folder   "Choose folder…" opens the folder picker; cancelling it keeps the offer; a folder
#            typed into it closes the picker and the dialog; the next offer saves there with the
#            primary "Save to “…”" button, rightmost, the folder's long name cut to 24 characters;
#            once that folder has gone, the button opens the picker instead.
#   russian  the same flow with the Russian texts.
#   withdrawn the server closes the connection while the picker is open: the error card takes the
#            dialog's place, and the folder picked then receives nothing.
set -u
app=$1 case=$2
. "$(dirname "$0")/../support/program.sh"
app_timeout=240 fail_tail=40

[ -n "${DISPLAY:-}" ] || fail "no DISPLAY: run under with_xvfb.sh"
scratch_folders control
program_env+=(DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb VELMARQUIN_LOG="info,velmarquin::app=debug"
  VELMARQUIN_TEST_CONTROL="$work/control")

# A server that takes connections on a free loopback port and never answers; it closes them when
# the file $work/drop appears.
python3 -u - "$work/port" "$work/drop" >"$work/listener.log" 2>&1 <<'PY' &
import os, select, socket, sys
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(4)
with open(sys.argv[1] + ".new", "w") as f:
    f.write(str(listener.getsockname()[1]))
os.rename(sys.argv[1] + ".new", sys.argv[1])
held = []
while True:
    if select.select([listener], [], [], 0.1)[0]:
        connection, _ = listener.accept()
        held.append(connection)
        print("accepted", flush=True)
    if os.path.exists(sys.argv[2]):
        os.remove(sys.argv[2])
        for connection in held:
            connection.close()
        held = []
PY
pids+=($!)
wait_for_file "$work/port" || fail "the silent server did not start"
port=$(cat "$work/port")

if [ "$case" = russian ]; then
  language=ru
  one_item="Сохранить «report.pdf»" three_items="Сохранить объекты: 3"
  message="Перетащено с 127.0.0.1:$port. Выберите, куда сохранить."
  cancel="Отмена" choose="Выбрать папку…" save_to="Сохранить в «%s»"
else
  language=
  one_item="Save “report.pdf”" three_items="Save 3 items"
  message="Dragged out of 127.0.0.1:$port. Choose where to save."
  cancel="Cancel" choose="Choose folder…" save_to="Save to “%s”"
fi
launch LANG=en_US.UTF-8 LANGUAGE="$language" VELMARQUIN_COLOR_SCHEME=light
# prompt N: the tab's row names panel N (5 the save dialog) and no picture.
prompt() { rows_match "^127\\.0\\.0\\.1:$port\\t0\\t[0-9]+\\t$1\\t0\\t"; }
# accepted_times N: the listener has accepted N connections.
accepted_times() { [ "$(grep -c accepted "$work/listener.log")" = "$1" ]; }
# fresh_tab: the tab of the previous step closed, a new one connected to the silent server; its id
# in tab. The session gives up on a handshake silent for 30 s, so each step takes a new one.
tab=0
fresh_tab() {
  if [ "$tab" != 0 ]; then
    send_commands "close $tab"
    wait_for_line "INFO velmarquin::app: tab closed id=$tab " "$log_file" || fail "tab $tab did not close"
  fi
  tab=$((tab + 1))
  send_commands "connect 127.0.0.1:$port"
  within 300 accepted_times "$tab" || fail "the program did not connect"
  prompt 0
}
fresh_tab

# showing TEXT: the window shows a text element that reads TEXT now.
showing() {
  texts
  cut -f3- "$work/texts.txt" | grep -q -F -x "$1"
}
# gone TEXT: the window stops showing TEXT within 30 s.
gone() { within 300 not_showing "$1" || fail "'$1' is still shown"; }
not_showing() { ! showing "$1"; }
# still TEXT: TEXT is still shown 2 s on, while the session stays quiet. Only a fixed wait can
# show that nothing takes it away; a longer one would only let a late change pass.
still() {
  sleep 2
  showing "$1" || fail "'$1' went away by itself"
}
# pointer_aside: the pointer rests over the sidebar, so no button shows hovered and the keys go
# to the window.
pointer_aside() {
  window_geometry Velmarquin "$DISPLAY" || fail "no window"
  xdotool mousemove --sync $((win_x + 150)) $((win_y + 400)) || fail "xdotool failed"
}
cancels() { grep -c "INFO velmarquin::app::saving: saving dragged files cancelled tab=" "$log_file"; }
receives() { grep -c "INFO velmarquin::app: receiving files from the server tab=" "$log_file"; }
# logged COUNTER N: the counter (cancels or receives) reaches N within 30 s.
logged() { within 300 counted "$1" "$2"; }
counted() { [ "$("$1")" = "$2" ]; }

# other_window: the id of a visible window besides the program's own (the folder picker), if any.
other_window() {
  local id
  for id in $(xdotool search --onlyvisible --name . 2>/dev/null); do
    [ "$(xdotool getwindowname "$id")" != Velmarquin ] && { echo "$id"; return 0; }
  done
  return 1
}
# picker: the folder picker opens within 120 s (its first opening loads the file dialog, which
# takes long on busy cores); its window's id in picker.
picker() { within 1200 picker_shown || fail "no folder picker opened"; }
picker_shown() { picker=$(other_window); }
# picker_closed: the folder picker is gone within 30 s.
picker_closed() { within 300 no_other_window || fail "the folder picker stayed open"; }
no_other_window() { ! other_window >/dev/null; }
# picker_warmed: the folder picker opened once and cancelled on a tab of its own, which then
# makes way for a fresh one. The first opening loads the file dialog, which on busy cores can take
# longer than the silent handshake lasts; later openings are quick.
picker_warmed() {
  send_commands "offer $tab /Users/ann/Desktop/report.pdf"
  shows "$one_item"
  click_text "$choose"
  picker
  picker_keys key Escape
  picker_closed
  fresh_tab
}
# picker_keys ARG...: xdotool with the pointer moved over the picker, which then has the keys. A
# synced move to where the pointer already rests waits many seconds: later keys go without one.
picker_keys() {
  eval "$(xdotool getwindowgeometry --shell "$picker")"
  xdotool mousemove --sync $((X + 20)) $((Y + HEIGHT - 10)) || fail "xdotool failed"
  xdotool "$@" || fail "xdotool failed"
}
# fill_under TEXT: in fill, the colour (rrggbb) of the button face just below the caption TEXT;
# the caption's centre in at_x and at_y.
fill_under() {
  shows "$1"
  window_geometry Velmarquin "$DISPLAY" || fail "no window"
  xwd -root -silent -display "$DISPLAY" | convert xwd:- -crop "${win_w}x${win_h}+$win_x+$win_y" +repage "$work/window.png"
  fill=$(pixel_colour "$work/window.png" "$at_x" $((at_y + 10)) | tr 'A-F' 'a-f')
}
# fill_is TEXT COLOUR / fill_is_not TEXT COLOUR: the button's face takes that colour, or another,
# within 30 s (a hover fading out). Each try is quick: the session's handshake gives up after
# 30 s of silence.
fill_is() { within 300 fill_now "$1" = "$2"; }
fill_is_not() { within 300 fill_now "$1" != "$2"; }
fill_now() { fill_under "$1" && [ "$fill" "$2" "$3" ]; }
primary=5b62e8

case $case in
cancel)
  case="cancel click"
  send_commands "offer $tab /Users/ann/Desktop/report.pdf"
  prompt 5
  shows "$one_item"
  shows "$message"
  still "$one_item"
  click_text "$cancel"
  gone "$one_item"
  logged cancels 1 || fail "Cancel logged no 'saving dragged files cancelled'"
  prompt 0

  case="cancel escape"
  send_commands "offer $tab /Users/ann/a.txt /Users/ann/b.txt /Users/ann/photos/"
  shows "$three_items"
  pointer_aside
  xdotool key Escape
  gone "$three_items"
  logged cancels 2 || fail "Escape logged no 'saving dragged files cancelled'"
  ;;
folder | russian)
  flow=$case
  folder="$work/home/Holiday pictures by the lake"
  mkdir -p "$folder"
  picker_warmed
  send_commands "offer $tab /Users/ann/a.txt /Users/ann/b.txt /Users/ann/photos/"
  shows "$three_items"
  shows "$message"
  pointer_aside
  fill_is "$choose" $primary || fail "'$choose' is not the primary button without a folder: $fill"

  case="$flow, picker cancelled"
  click_text "$choose"
  picker
  main=$(xdotool search --onlyvisible --name '^Velmarquin$' | head -n 1)
  xprop -id "$picker" WM_TRANSIENT_FOR | grep -q "window id # $(printf '0x%x' "$main")\$" ||
    fail "the folder picker is not the main window's: $(xprop -id "$picker" WM_TRANSIENT_FOR)"
  picker_keys key Escape
  picker_closed
  still "$three_items"
  [ "$(receives)" = 0 ] || fail "a cancelled picker received files"

  case="$flow, folder picked"
  fresh_tab
  send_commands "offer $tab /Users/ann/a.txt /Users/ann/b.txt /Users/ann/photos/"
  click_text "$choose"
  picker
  picker_keys key ctrl+a type --delay 20 "$folder"
  xdotool key Return
  picker_closed
  gone "$three_items"
  logged receives 1 || fail "the picked folder logged no 'receiving files from the server'"
  grep -q "the session took no file request" "$log_file" && fail "the session refused the file request"

  case="$flow, save to"
  fresh_tab
  # The folder's name is cut to its first 23 characters and "…".
  save_to_caption=$(printf "$save_to" "Holiday pictures by the…")
  send_commands "offer $tab /Users/ann/Desktop/report.pdf"
  shows "$one_item"
  pointer_aside
  fill_is "$save_to_caption" $primary || fail "'$save_to_caption' is not the primary button: $fill"
  save_x=$at_x
  fill_is_not "$choose" $primary || fail "'$choose' stays primary beside '$save_to_caption'"
  choose_x=$at_x
  shows "$cancel"
  [ "$at_x" -lt "$choose_x" ] && [ "$choose_x" -lt "$save_x" ] || fail "the buttons are not in the order $cancel, $choose, $save_to_caption"
  click_text "$save_to_caption"
  gone "$one_item"
  logged receives 2 || fail "'$save_to_caption' logged no 'receiving files from the server'"
  other_window >/dev/null && fail "'$save_to_caption' opened the folder picker"

  case="$flow, folder gone"
  fresh_tab
  send_commands "offer $tab /Users/ann/Desktop/report.pdf"
  shows "$save_to_caption"
  rmdir "$folder"
  # xdotool's synced move to where the pointer already rests waits many seconds.
  pointer_aside
  click_text "$save_to_caption"
  picker
  picker_keys key Escape
  picker_closed
  still "$one_item"
  [ "$(receives)" = 2 ] || fail "a folder that had gone received files"
  ;;
withdrawn)
  folder="$work/home/Pictures"
  mkdir -p "$folder"
  picker_warmed
  send_commands "offer $tab /Users/ann/Desktop/report.pdf"
  click_text "$choose"
  picker
  touch "$work/drop"
  rows_match "^127\\.0\\.0\\.1:$port\\t3\\t[0-9]+\\t3\\t0\\t"
  shows "Could not connect"
  gone "$one_item"
  picker_keys key ctrl+a type --delay 20 "$folder"
  xdotool key Return
  picker_closed
  wait_for_line "INFO velmarquin::app::saving: the offer of dragged files went away while a folder was picked tab=$tab" \
    "$log_file" || fail "the folder picked for a withdrawn offer logged nothing"
  [ "$(receives)" = 0 ] || fail "a withdrawn offer received files"
  shows "Could not connect"
  ;;
*) fail "unknown case $case" ;;
esac
kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
stop_app
echo PASS
