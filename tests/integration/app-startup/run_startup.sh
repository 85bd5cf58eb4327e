#!/usr/bin/env bash
# Starts the program under a private Xvfb (Mesa llvmpipe) with scratch folders and checks one
# start-up case: the window appears and closing it ends the program with status 0, or a fatal
# start-up failure is logged, shown in the message box (where a display exists) and ends with 1.
set -u
app=$1 helper=$2 case=$3
. "$(dirname "$0")/../support/program.sh"
app_timeout=60

# A display, trying another where the Xvfb does not come up within 20 s (another server may
# have taken the number meanwhile).
start_display() {
  local n
  for _ in 1 2 3; do
    n=$(free_display) || break
    start_xvfb "$n" 200 && { display=":$n"; return 0; }
    stop_pid "$xvfb_pid"
  done
  fail "no Xvfb display could be started"
}

scratch_folders

# The line number of the first log line matching the pattern, or fail.
line_of() {
  local n
  n=$(grep -n -m1 -E "$1" "$2" | cut -d: -f1)
  [ -n "$n" ] || fail "no line matching '$1' in $2: $(cat "$2")"
  echo "$n"
}
in_order() {
  local file=$1 previous=0 n
  shift
  for pattern in "$@"; do
    n=$(line_of "$pattern" "$file") || exit 1
    [ "$n" -gt "$previous" ] || fail "'$pattern' is out of order in $file"
    previous=$n
  done
}
expect_box_then_close() {
  DISPLAY=$display "$helper" wait Velmarquin 45000 >/dev/null || fail "no message box appeared: $(cat "$work/stderr.log")"
  DISPLAY=$display "$helper" close Velmarquin || fail "the message box could not be closed"
}
# window_drawn: the sidebar and the session area show their colours.
window_drawn() {
  import -window root -display "$display" "$work/shot.png" || fail "no screenshot"
  sidebar=$(convert "$work/shot.png" -format '%[pixel:p{100,100}]' info:)
  view=$(convert "$work/shot.png" -format '%[pixel:p{700,600}]' info:)
  [ "$sidebar" = "srgb(241,241,238)" ] && [ "$view" = "srgb(251,251,250)" ]
}

case $case in
window)
  start_display
  launch DISPLAY="$display"
  DISPLAY=$display "$helper" wait Velmarquin 45000 >/dev/null || fail "the window did not appear: $(cat "$work/stderr.log")"
  within 300 window_drawn
  [ "$sidebar" = "srgb(241,241,238)" ] || fail "the sidebar is not drawn: $sidebar"
  [ "$view" = "srgb(251,251,250)" ] || fail "the window is not drawn: $view"
  DISPLAY=$display "$helper" close Velmarquin || fail "the window could not be closed"
  finish
  [ "$status" -eq 0 ] || fail "exit status $status after closing the window: $(cat "$work/stderr.log")"
  [ -d "$work/config/Velmarquin/bookmarks" ] || fail "no data folder"
  [ -f "$log_file" ] || fail "no log file named by the UTC date: $(ls -R "$work/state")"
  # The first event comes before the file is attached: it reaches standard error only.
  in_order "$work/stderr.log" "INFO velmarquin: Velmarquin starting version=1\.0\.107 os=linux arch=x86_64" \
    "INFO velmarquin: logging to file"
  in_order "$log_file" \
    "INFO velmarquin: logging to file directory=$work/state/Velmarquin/logs" \
    "INFO velmarquin: data directory directory=$work/config/Velmarquin" \
    "INFO velmarquin::gpu: GPU adapter adapter=\"?llvmpipe.* backend=OpenGL kind=Cpu" \
    "INFO velmarquin: showing the main window" \
    "INFO velmarquin: Velmarquin stopped"
  if grep -q $'\x1b' "$log_file"; then fail "colour codes in the log file"; fi
  # What the program made is its own alone: folders 0700, files 0600.
  [ "$(stat -c %a "$log_file")" = 600 ] || fail "the log file has mode $(stat -c %a "$log_file")"
  open_to_others=$(find "$work/config/Velmarquin" "$work/state/Velmarquin" \( -type d ! -perm 700 \) -o \( -type f ! -perm 600 \))
  [ -z "$open_to_others" ] || fail "open to others: $(ls -ld $open_to_others)"

  # A second start on the same day appends, and VELMARQUIN_LOG filters by target prefix.
  lines_before=$(wc -l <"$log_file")
  launch DISPLAY="$display" VELMARQUIN_LOG="warn,velmarquin::gpu=info"
  DISPLAY=$display "$helper" wait Velmarquin 45000 >/dev/null || fail "the window did not appear again"
  DISPLAY=$display "$helper" close Velmarquin
  finish
  [ "$status" -eq 0 ] || fail "exit status $status on the second start"
  tail -n +"$((lines_before + 1))" "$log_file" >"$work/second.log"
  line_of "INFO velmarquin::gpu: GPU adapter" "$work/second.log" >/dev/null
  if grep -q "INFO velmarquin: " "$work/second.log"; then fail "info events of velmarquin passed the filter"; fi
  ;;
adapter_record)
  # The first start reads the adapter from OpenGL and keeps it; a later start with nothing changed
  # reuses it without loading Mesa's driver; a corrupt record, a changed key or the override each
  # read OpenGL again, and never give another start the wrong adapter.
  start_display
  record="$work/home/.cache/Velmarquin/gpu-adapter"
  adapter_line='INFO velmarquin::gpu: GPU adapter adapter='
  # start_once NAME [NAME=VALUE...]: one start until the window is drawn; its log in $work/NAME.log
  # and whether a GL driver was mapped in $work/NAME.gl.
  start_once() {
    local name=$1 before program
    shift
    before=$( [ -f "$log_file" ] && wc -l <"$log_file" || echo 0)
    launch DISPLAY="$display" "$@"
    DISPLAY=$display "$helper" wait Velmarquin 45000 >/dev/null || fail "no window on the $name start: $(cat "$work/stderr.log")"
    within 300 window_drawn || fail "the window is not drawn on the $name start: $sidebar $view"
    program=$(pgrep -P "$app_pid" -x velmarquin) || fail "no program process on the $name start"
    if grep -qE '_dri\.so|libLLVM' "/proc/$program/maps"; then echo yes >"$work/$name.gl"; else echo no >"$work/$name.gl"; fi
    DISPLAY=$display "$helper" close Velmarquin || fail "the window could not be closed on the $name start"
    finish
    [ "$status" -eq 0 ] || fail "exit status $status on the $name start"
    tail -n +"$((before + 1))" "$log_file" >"$work/$name.log"
  }
  # expect NAME ADAPTER REUSED RENDERER GL
  expect() {
    line_of "${adapter_line}\"?$2.* kind=Cpu .*reused=$3" "$work/$1.log" >/dev/null
    line_of "picture renderer renderer=$4" "$work/$1.log" >/dev/null
    [ "$(cat "$work/$1.gl")" = "$5" ] || fail "GL driver mapped on the $1 start: $(cat "$work/$1.gl"), expected $5"
  }
  start_once first
  expect first llvmpipe false software yes
  [ -f "$record" ] || fail "no record after the first start"
  [ "$(stat -c %a "$record")" = 600 ] || fail "the record has mode $(stat -c %a "$record")"
  start_once second
  expect second llvmpipe true software no

  printf 'velmarquin adapter record 1\nkey program=0\n\0\377' >"$record"
  start_once corrupt
  expect corrupt llvmpipe false software yes
  start_once repaired
  expect repaired llvmpipe true software no

  # Another driver is another key: its start reads OpenGL, and the next keeps its adapter.
  start_once softpipe GALLIUM_DRIVER=softpipe
  expect softpipe softpipe false software yes
  start_once softpipe_again GALLIUM_DRIVER=softpipe
  expect softpipe_again softpipe true software no
  start_once back
  expect back llvmpipe false software yes

  # The override always reads OpenGL and leaves the record as it was.
  kept=$(cat "$record")
  start_once forced_gl VELMARQUIN_RENDERER=gl
  expect forced_gl llvmpipe false gl yes
  start_once forced_software VELMARQUIN_RENDERER=software
  expect forced_software llvmpipe false software yes
  [ "$(cat "$record")" = "$kept" ] || fail "an override rewrote the record"
  ;;
fatal_bookmarks)
  start_display
  mkdir -p "$work/config/Velmarquin"
  echo "not a folder" >"$work/config/Velmarquin/bookmarks"
  launch DISPLAY="$display"
  expect_box_then_close
  finish
  [ "$status" -eq 1 ] || fail "exit status $status"
  line_of "ERROR velmarquin: the bookmark store could not be opened: " "$log_file" >/dev/null
  ;;
fatal_gpu)
  start_display
  for kind in adapter device; do
    launch DISPLAY="$display" VELMARQUIN_TEST_GPU_FAIL=$kind
    expect_box_then_close
    finish
    [ "$status" -eq 1 ] || fail "exit status $status ($kind)"
  done
  in_order "$log_file" "ERROR velmarquin: no GPU adapter is available: " \
    "ERROR velmarquin: the GPU device could not be created: "
  ;;
fatal_no_display)
  launch
  finish
  [ "$status" -eq 1 ] || fail "exit status $status"
  line_of "ERROR velmarquin: the UI toolkit could not start: " "$log_file" >/dev/null
  ;;
fatal_fallback_link)
  # Without a config base the data go to the private fallback; a link planted there is refused.
  start_display
  mkdir -p "$work/elsewhere"
  ln -s "$work/elsewhere" "$work/tmp/velmarquin-$(id -u)"
  program_env_without HOME XDG_CONFIG_HOME
  launch DISPLAY="$display"
  expect_box_then_close
  finish
  [ "$status" -eq 1 ] || fail "exit status $status"
  # Both come before the log file is attached.
  in_order "$work/stderr.log" \
    "ERROR velmarquin: the application data directory is unavailable: neither XDG_CONFIG_HOME nor HOME is set" \
    "ERROR velmarquin: $work/tmp/velmarquin-$(id -u): it is not a folder of its own"
  [ -z "$(ls -A "$work/elsewhere")" ] || fail "something was written through the planted link"
  ;;
help)
  # The usage names every variable of the README's table, and no window or folder is made.
  env -i "${program_env[@]}" "$app" --help >"$work/usage.txt" 2>"$work/stderr.log"
  status=$?
  [ "$status" -eq 0 ] || fail "exit status $status: $(cat "$work/stderr.log")"
  grep -q "^Usage: velmarquin" "$work/usage.txt" || fail "no usage line: $(cat "$work/usage.txt")"
  readme="$(dirname "$0")/../../../README.md"
  variables=$(grep -E '^\| `[A-Z]' "$readme" | cut -d'|' -f2 | grep -oE '[A-Z][A-Z0-9_]+')
  [ -n "$variables" ] || fail "no variables found in $readme"
  for variable in $variables; do
    grep -q "$variable" "$work/usage.txt" || fail "the usage does not name $variable"
  done
  [ ! -e "$work/state/Velmarquin" ] && [ ! -e "$work/config/Velmarquin" ] || fail "--help made folders"
  ;;
relative_home)
  program_env_without HOME XDG_CONFIG_HOME
  launch HOME=relative/home
  finish
  line_of "ERROR velmarquin: the application data directory is unavailable: neither XDG_CONFIG_HOME nor HOME is an \
absolute path \(HOME=relative/home\)" "$work/stderr.log" >/dev/null
  ;;
*)
  fail "unknown case"
  ;;
esac
echo "ok ($case)"
