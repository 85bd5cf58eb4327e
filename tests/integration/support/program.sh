# Sourced by the integration scripts that run the program itself: a scratch folder removed on exit
# with every child noted in pids, the program's private folders and environment, the test control
# folder, and waits on what the program writes. The script sets app (the program) and app_timeout
# (the seconds one run may take) before it launches.

. "$(dirname "${BASH_SOURCE[0]}")/x_servers.sh"

work=$(mktemp -d)
app_pid=
pids=()
cleanup() {
  stop_app
  for pid in "${pids[@]}"; do stop_pid "$pid"; done
  rm -rf "$work"
}
trap cleanup EXIT

# fail MESSAGE: ends the script, with the last fail_tail lines of the program's output (none
# where the script sets no fail_tail).
fail() {
  echo "FAIL${case:+ ($case)}: $*" >&2
  [ -n "${fail_tail:-}" ] && [ -f "$work/stderr.log" ] && tail -n "$fail_tail" "$work/stderr.log" >&2
  exit 1
}

# scratch_folders [NAME...]: the program's home, config, state, runtime and temporary folders and
# the named others under $work; program_env points the program at them.
scratch_folders() {
  local name
  for name in home config state run tmp "$@"; do mkdir -p "$work/$name"; done
  chmod 700 "$work/run"
  program_env=(PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$work/home" XDG_CONFIG_HOME="$work/config"
    XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/tmp" LIBGL_ALWAYS_SOFTWARE=1)
  log_file="$work/state/Velmarquin/logs/velmarquin.$(date -u +%Y-%m-%d).log"
}

# program_env_without NAME...: program_env with none of those variables.
program_env_without() {
  local kept=() entry name keep
  for entry in "${program_env[@]}"; do
    keep=1
    for name in "$@"; do [ "${entry%%=*}" = "$name" ] && keep=; done
    [ -n "$keep" ] && kept+=("$entry")
  done
  program_env=("${kept[@]}")
}

# launch [NAME=VALUE...]: the program in the background with only program_env and those
# variables, inside the network namespace app_namespace where the script sets one; its pid in
# app_pid. Its output goes to $work/stderr.log, after that of earlier runs where the script sets
# append_output.
launch() {
  local run=(env -i "${program_env[@]}" "$@" timeout "$app_timeout" "$app")
  [ -n "${app_namespace:-}" ] && run=(ip netns exec "$app_namespace" "${run[@]}")
  if [ -n "${append_output:-}" ]; then
    "${run[@]}" >>"$work/stderr.log" 2>&1 &
  else
    "${run[@]}" >"$work/stderr.log" 2>&1 &
  fi
  app_pid=$!
}

# stop_app: stops the program, if it runs.
stop_app() {
  [ -n "$app_pid" ] || return 0
  stop_pid "$app_pid"
  app_pid=
}

# finish: waits for the program to end; its exit status in status.
finish() {
  wait "$app_pid"
  status=$?
  app_pid=
}

# send_commands LINE...: one commands file in the control folder, its lines run in order. It
# waits for the program to take the previous file, for at most command_patience tenths of a
# second where the script sets that; a program that ended takes none, and one that takes none
# by then would lose them to the new file: either fails the script.
send_commands() {
  within "${command_patience:-36000}" commands_taken ||
    fail "the program did not take its commands: $(tr '\n' '|' <"$work/control/commands")"
  printf '%s\n' "$@" >"$work/control/commands.new" && mv "$work/control/commands.new" "$work/control/commands"
}
commands_taken() {
  [ -e "$work/control/commands" ] || return 0
  [ -n "$app_pid" ] && ! kill -0 "$app_pid" 2>/dev/null && fail "the program ended before it took its commands"
  return 1
}

# ask WORD FILE: sends the command "WORD FILE" and gives the program 5 s to write FILE anew.
ask() {
  rm -f "$2"
  send_commands "$1 $2"
  within 50 test -e "$2"
}

# rows_match PATTERN: the window's tab rows (title, status, progress, prompt, live, offered
# sign-in methods, separated by tabs) hold a line matching PATTERN within 60 s.
rows_match() {
  within 600 rows_hold "$1" || fail "no tab row matches '$1': $(cat "$work/rows.txt" 2>/dev/null)"
}
rows_hold() {
  kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
  ask rows "$work/rows.txt"
  grep -q -P "$1" "$work/rows.txt" 2>/dev/null
}

# wait_for_line PATTERN FILE [TENTHS]: FILE holds a line matching PATTERN within TENTHS tenths of
# a second (30 s by default).
wait_for_line() { within "${3:-300}" grep -q -E "$1" "$2" 2>/dev/null; }

# wait_for_file FILE: FILE is written, not empty, within 30 s.
wait_for_file() { within 300 test -s "$1"; }

# window_geometry NAME DISPLAY: the place and size of the shown window called NAME in win_x,
# win_y, win_w and win_h. The program also owns a hidden 1x1 window of the same name, which
# may be named before the main one, so only a viewable window counts.
window_geometry() {
  local id info
  for id in $(xwininfo -display "$2" -root -tree 2>/dev/null |
    awk -v name="\"$1\":" '$2 == name { print $1 }'); do
    info=$(xwininfo -display "$2" -id "$id" 2>/dev/null) || continue
    grep -q 'Map State: IsViewable' <<<"$info" || continue
    win_x=$(echo "$info" | sed -n 's/.*Absolute upper-left X: *//p')
    win_y=$(echo "$info" | sed -n 's/.*Absolute upper-left Y: *//p')
    win_w=$(echo "$info" | sed -n 's/.*Width: *//p')
    win_h=$(echo "$info" | sed -n 's/.*Height: *//p')
    return 0
  done
  echo "no shown window called $1 on $2" >&2
  return 1
}

# wait_for_window: the program's window is shown on $DISPLAY within 60 s, while the program
# runs; its id in window, its place and size in win_x, win_y, win_w and win_h.
wait_for_window() { within 600 main_window_shown || fail "the window never appeared"; }
main_window_shown() {
  [ -n "$app_pid" ] && ! kill -0 "$app_pid" 2>/dev/null && fail "the program ended before its window appeared"
  window=$(xdotool search --onlyvisible --name '^Velmarquin$' 2>/dev/null | head -n 1)
  [ -n "$window" ] && window_geometry Velmarquin "$DISPLAY" 2>/dev/null
}

# settled_window_shot FILE: the Velmarquin window on $DISPLAY as raw RGB (win_w pixels a row),
# once two shots in a row are the same (the last shot after 20 s).
settled_window_shot() {
  window_geometry Velmarquin "$DISPLAY" || fail "no window"
  rm -f "$work/previous_shot.rgb"
  within 200 window_shot_settled "$1"
}
window_shot_settled() {
  xwd -root -silent -display "$DISPLAY" | convert xwd:- -crop "${win_w}x${win_h}+$win_x+$win_y" +repage -strip -depth 8 "rgb:$1"
  [ -e "$work/previous_shot.rgb" ] && cmp -s "$1" "$work/previous_shot.rgb" && return 0
  cp "$1" "$work/previous_shot.rgb"
  return 1
}

# listed PATTERN: the sidebar lists a row matching it (as the test control's "hosts" writes
# them to $work/rows.txt) within 30 s, while the program runs.
listed() {
  within 300 host_row_listed "$1" || fail "no row matches '$1': $(cat "$work/rows.txt" 2>/dev/null)"
}
host_row_listed() {
  ask hosts "$work/rows.txt"
  grep -q -P "$1" "$work/rows.txt" 2>/dev/null && return 0
  kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
  return 1
}

# texts: what the window shows, as the test control's "texts" writes it to $work/texts.txt.
texts() { ask texts "$work/texts.txt"; }
# shows TEXT: the window shows a text element that reads TEXT, within 30 s; its centre in at_x
# and at_y (window coordinates).
shows() {
  within 300 text_shown "$1" ||
    fail "the window shows no '$1': $(cut -f3- "$work/texts.txt" 2>/dev/null | tr '\n' '|')"
}
text_shown() {
  local line
  texts
  line=$(grep -m 1 -P "^-?[0-9]+\t-?[0-9]+\t\Q$1\E\$" "$work/texts.txt" 2>/dev/null)
  [ -n "$line" ] || return 1
  at_x=$(echo "$line" | cut -f1) at_y=$(echo "$line" | cut -f2)
}
# focused NAME: the element named NAME, or one inside it, has the keyboard focus within 30 s. A card
# takes the focus a frame or more after its row reports it, and keys typed before then are lost.
focused() {
  within 300 focus_on "$1" ||
    fail "the keyboard focus is not on '$1': $(grep -P '^focus' "$work/texts.txt" 2>/dev/null | tr '\n' '|')"
}
focus_on() {
  texts
  grep -q -P "^focus_object\t\t\Q$1\E\$" "$work/texts.txt" 2>/dev/null
}
# click_text TEXT [ARG...]: xdotool clicks the text element that reads TEXT, with the click's
# further arguments, once it stands still (a page sliding in moves it under the pointer; after
# 30 s it is clicked where it is).
click_text() {
  local text=$1
  shift
  text_place=
  within 300 text_still "$text"
  window_geometry Velmarquin "$DISPLAY" || fail "no window"
  xdotool mousemove --sync $((win_x + at_x)) $((win_y + at_y)) click "$@" 1 || fail "xdotool failed"
}

# text_still TEXT: the window shows TEXT where it showed it at the last try.
text_still() {
  local last=$text_place
  shows "$1"
  text_place="$at_x,$at_y"
  [ "$text_place" = "$last" ]
}

# save_host NAME HOST PORT: a saved host, added through the host editor's callbacks as the
# markup calls them, and listed.
save_host() {
  send_commands "bridge new_host" "bridge-set editor_name $1" "bridge-set editor_host $2" \
    "bridge-set editor_port $3" "bridge host_editor_saved"
  listed "^b:[0-9a-f-]{36}\t$1\t"
}

# colour_count PICTURE WxH+X+Y RRGGBB [FUZZ%]: the number of pixels of that colour in the
# region, or within FUZZ of it (text is drawn antialiased).
colour_count() {
  convert "$1" -crop "$2" +repage -fuzz "${4:-0}%" -fill black +opaque "#$3" -fill white -opaque "#$3" \
    -format '%[fx:round(mean*w*h)]' info:
}
# shows_colour RRGGBB [FUZZ]: every pixel of a square in the middle of the window's session area on
# $DISPLAY is that colour, or within FUZZ % of it (a host's lossy tiles), within 30 s.
shows_colour() {
  area_got=
  within 300 area_near "$1" "${2:-0}" || fail "the session area shows '$area_got' (stray share, mean colour), not $1"
}
# area_near RRGGBB FUZZ: a shot taken now shows that colour or near it all over the square; the
# share of pixels further than FUZZ % from it and the square's mean colour in area_got.
area_near() {
  local region
  window_geometry Velmarquin "$DISPLAY" || fail "no window"
  region="60x60+$((win_x + win_w * 68 / 100 - 30))+$((win_y + win_h * 52 / 100 - 30))"
  import -window root -display "$DISPLAY" "$work/shot.png" 2>/dev/null || fail "no screenshot"
  convert "$work/shot.png" -crop "$region" +repage -alpha off "$work/area.png" 2>/dev/null || fail "no crop"
  # Matching pixels become a marker first, so that a black area is not taken for a match.
  area_got="$(convert "$work/area.png" -fuzz "$2%" -fill '#FF00FF' -opaque "#$1" -fuzz 0 -fill white +opaque '#FF00FF' \
    -fill black -opaque '#FF00FF' -format '%[fx:mean]' info:) $(convert "$work/area.png" -scale '1x1!' -format '%[hex:p{0,0}]' info:)"
  [ "${area_got%% *}" = 0 ]
}
# The colour (RRGGBB) of one pixel of a picture.
pixel_colour() { convert "$1" -format "%[hex:p{$2,$3}]" info: | cut -c1-6; }
# colour_near RRGGBB RRGGBB: the two colours differ by at most 3 in every channel.
colour_near() {
  python3 -c "import sys; h, want = '$1', bytes.fromhex('$2')
sys.exit(0 if all(abs(int(h[i*2:i*2+2], 16) - w) <= 3 for i, w in enumerate(want)) else 1)"
}

# The number of pixels in which two pictures differ.
differing() {
  compare -metric AE "$1" "$2" null: 2>&1 | cut -d' ' -f1
}

# differing_beside_toolbar AREA SERVER: as differing for a shot of the session area against the
# server's screen, leaving out the collapsed session toolbar that lies over the picture at the
# area's top centre.
differing_beside_toolbar() {
  local w box
  w=$(identify -format %w "$1") || return 1
  box="rectangle $((w / 2 - 82)),0 $((w / 2 + 82)),16"
  convert "$1" -fill black -draw "$box" "$1.beside.ppm" || return 1
  convert "$2" -fill black -draw "$box" "$2.beside.ppm" || return 1
  differing "$1.beside.ppm" "$2.beside.ppm"
}

# vnc_password PASSWORD: $work/passwd, the servers' password file.
vnc_password() {
  echo "$1" | vncpasswd -f >"$work/passwd" 2>/dev/null || fail "vncpasswd failed"
}

# start_xvfb NUMBER [TENTHS]: a 1280 x 800 Xvfb (or xvfb_screen, WxHxD, where the script sets it) on
# that display whose socket appears within TENTHS tenths of a second (10 s by default); its pid in
# xvfb_pid and in pids.
start_xvfb() {
  # -noreset: a program started again finds the server up, not starting over after the last one left.
  Xvfb ":$1" -screen 0 "${xvfb_screen:-1280x800x24}" -noreset -nolisten tcp >>"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  pids+=("$xvfb_pid")
  wait_for_x_socket "$1" "$xvfb_pid" "${2:-100}"
}

# start_open_xtigervnc DISPLAY PORT GEOMETRY LOG: the same server without security, for tests
# that open saved hosts without a password; its pid in server_pid and in pids.
start_open_xtigervnc() {
  Xtigervnc ":$1" -geometry "$3" -depth 24 -rfbport "$2" -localhost=1 -interface 127.0.0.1 \
    -SecurityTypes None -AlwaysShared=1 -nolisten tcp >>"$4" 2>&1 &
  server_pid=$!
  pids+=("$server_pid")
  wait_for_x_socket "$1" "$server_pid" || fail "Xtigervnc :$1 did not start: $(cat "$4")"
}

# start_xtigervnc DISPLAY PORT GEOMETRY LOG: an Xtigervnc on the loopback port that asks for the
# password of $work/passwd; its pid in server_pid and in pids.
start_xtigervnc() {
  Xtigervnc ":$1" -geometry "$3" -depth 24 -rfbport "$2" -localhost=1 -interface 127.0.0.1 \
    -PasswordFile "$work/passwd" -SecurityTypes VncAuth -AlwaysShared=1 -nolisten tcp >>"$4" 2>&1 &
  server_pid=$!
  pids+=("$server_pid")
  wait_for_x_socket "$1" "$server_pid" || fail "Xtigervnc :$1 did not start: $(cat "$4")"
}

# start_shadow tls|nla HOME [USER PASSWORD]: freerdp-shadow-cli3 on a free loopback port, shadowing
# a 1024 x 768 Xvfb of its own, with HOME for its certificate (and the SAM file that holds USER
# and PASSWORD for nla); its port (shadow_port_wanted where the script sets it) in shadow_port, its
# display in shadow_display, pids in pids.
start_shadow() {
  local security=$1 home=$2 args
  [ -n "${shadow_switches+set}" ] || shadow_switches=()
  shadow_display=$(free_display) || fail "no display for the shadow server"
  # Without -noreset the server starts over when its last client leaves, and refuses connections
  # meanwhile.
  Xvfb ":$shadow_display" -screen 0 1024x768x24 -noreset -nolisten tcp >>"$work/xvfb.log" 2>&1 &
  pids+=($!)
  wait_for_x_socket "$shadow_display" "$!" || fail "the shadow server's Xvfb did not start"
  # The shadow server tries to reach its display only once.
  within 200 x_answers ":$shadow_display" || fail "the shadow server's Xvfb does not answer"
  shadow_port=${shadow_port_wanted:-$(free_port)}
  mkdir -p "$home"
  args=(/port:"$shadow_port" /bind-address:127.0.0.1 "${shadow_switches[@]}")
  if [ "$security" = nla ]; then
    winpr-hash3 -u "$3" -p "$4" -f sam >"$home/SAM" || fail "winpr-hash3 failed"
    args+=(/sam-file:"$home/SAM" /sec:nla)
  else
    args+=(/sec:tls -auth)
  fi
  env -i PATH=/usr/bin:/bin DISPLAY=":$shadow_display" HOME="$home" XDG_CONFIG_HOME="$home/.config" WLOG_LEVEL=ERROR \
    freerdp-shadow-cli3 "${args[@]}" >>"$home/shadow.log" 2>&1 &
  shadow_pid=$!
  pids+=("$shadow_pid")
  within 300 listens_or_ended "$shadow_port" "$shadow_pid" && ! ended "$shadow_pid" ||
    fail "freerdp-shadow-cli3 did not start: $(cat "$home/shadow.log")"
}
x_answers() { xdpyinfo -display "$1" >/dev/null 2>&1; }
# listens_or_ended PORT PID: something listens on the loopback port, or PID ended.
listens_or_ended() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null || ended "$2"; }
# shadow_fingerprint HOME: the shadow server's certificate fingerprint as the cards group it.
shadow_fingerprint() {
  openssl x509 -in "$1/.config/freerdp/shadow/shadow.crt" -outform DER | sha256sum | cut -c1-64 |
    tr a-f A-F | sed -E 's/(....)/\1 /g; s/ $//'
}

# clipboard_of DISPLAY: what xclip reads from the clipboard of display :DISPLAY.
clipboard_of() {
  timeout 2 xclip -o -selection clipboard -display ":$1" 2>/dev/null
}
# own_clipboard DISPLAY TEXT: xclip keeps the selection while it runs (its pid in owner_pid).
own_clipboard() {
  printf '%s' "$2" >"$work/clip.txt"
  xclip -quiet -selection clipboard -display ":$1" -i "$work/clip.txt" >/dev/null 2>&1 &
  owner_pid=$!
  pids+=($owner_pid)
}
# expect_clipboard DISPLAY TEXT: the clipboard of :DISPLAY holds TEXT within 20 s.
expect_clipboard() {
  within 200 clipboard_holds "$1" "$2" || fail "the clipboard of :$1 holds '$clipboard_got', not '$2'"
}
clipboard_holds() {
  clipboard_got=$(clipboard_of "$1")
  [ "$clipboard_got" = "$2" ]
}

# steady_box DISPLAY COLOUR REGION: where DISPLAY shows COLOUR (RRGGBB) inside REGION (WxH+X+Y of
# the screen), as WxH+X+Y of the region, once two shots in a row show it at one place wider than
# 10 px (within 20 s; the last box, 0x0 when nowhere, after that).
steady_box() {
  steady_box_seen=
  within 200 box_steady "$@"
  echo "$steady_box_seen"
}
box_steady() {
  local previous=$steady_box_seen w
  steady_box_seen=$(xwd -root -silent -display "$1" | convert xwd:- -crop "$3" +repage -fill black +opaque "#$2" -format %@ info:)
  w=${steady_box_seen%%x*}
  [ "${w:-0}" -gt 10 ] && [ "$steady_box_seen" = "$previous" ]
}
