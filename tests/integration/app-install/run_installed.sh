#!/usr/bin/env bash
# run_installed.sh BUILD_DIR X11_WINDOW: the build installed into a fresh prefix and started from
# another folder with only a desktop session's variables: the window comes up in English, connects
# to an Xtigervnc and shows its screen pixel for pixel; started again with LANG=ru_RU.UTF-8 it is
# in Russian.
set -u
build=$1 helper=$2
. "$(dirname "$0")/../support/program.sh"
app_timeout=60 fail_tail=40
case=installed

scratch_folders control elsewhere
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || fail "cmake --install: $(tail -3 "$work/install.log")"
app=$prefix/bin/velmarquin
cd "$work/elsewhere" || fail "no folder to start from"

vnc_password secret12
n=$(free_display) || fail "no free display"
start_xvfb "$n" || fail "Xvfb did not start"
display=":$n"
program_env+=(DISPLAY="$display" VELMARQUIN_TEST_CONTROL="$work/control")
close_window() {
  DISPLAY=$display "$helper" close Velmarquin || fail "the window could not be closed"
  finish
  [ "$status" = 0 ] || fail "the program ended with $status"
}

d1=$(free_display) || fail "no display"
p1=$(free_port)
# The size of the session area with the default sidebar: the picture is shown at 1:1.
geometry=975x766
start_xtigervnc "$d1" "$p1" "$geometry" "$work/vnc.log"
xsetroot -display ":$d1" -mod 8 8 -fg red -bg blue
launch RFB_PHASE1_AUTOCONNECT="127.0.0.1:$p1" RFB_VNC_PASSWORD=secret12
shows "Saved"
xwd -root -silent -display ":$d1" | convert xwd:- "ppm:$work/server.ppm"
# area_is_server: the session area shows the server's screen; the pixels that differ in differing.
area_is_server() {
  window_geometry Velmarquin "$display" || fail "no window"
  import -window root -display "$display" "$work/shot.png" 2>/dev/null || fail "no screenshot"
  convert "$work/shot.png" -crop "$geometry+$((win_x + 305))+$((win_y + 34))" +repage "ppm:$work/area.ppm"
  differing=$(differing_beside_toolbar "$work/area.ppm" "$work/server.ppm")
  [ "$differing" = 0 ]
}
within 300 area_is_server || fail "the session area differs from the server's screen in $differing pixels"
close_window

launch LANG=ru_RU.UTF-8
shows "Сохранённые"
close_window
exit 0
