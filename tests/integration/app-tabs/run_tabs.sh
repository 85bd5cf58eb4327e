#!/usr/bin/env bash
# Runs the program (on the DISPLAY with_xvfb.sh gives) against an Xtigervnc server on a free
# loopback port and reads the window's tab rows through the test control folder.
set -u
app=$1 case=$2
. "$(dirname "$0")/../support/program.sh"
app_timeout=50 fail_tail=30

vnc_password secret12
n=$(free_display) || fail "no free display"
port=$(free_port)
start_xtigervnc "$n" "$port" 640x480 "$work/server.log"

scratch_folders control
program_env_without XDG_RUNTIME_DIR
program_env+=(XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" DISPLAY="$DISPLAY" VELMARQUIN_TEST_CONTROL="$work/control")
password=()
[ "$case" = connected ] && password=(RFB_VNC_PASSWORD=secret12)
launch RFB_PHASE1_AUTOCONNECT="127.0.0.1:$port" "${password[@]}"

# Title, status, progress, prompt, live, offered sign-in methods.
case $case in
  connected) rows_match "^127\\.0\\.0\\.1:$port\\t1\\t0\\t0\\t1\\t\$" ;;
  sign_in) rows_match "^127\\.0\\.0\\.1:$port\\t2\\t5\\t1\\t0\\tv\$" ;;
esac
[ "$(wc -l <"$work/rows.txt")" = 1 ] || fail "one tab, one row: $(cat "$work/rows.txt")"
echo "PASS ($case)"
