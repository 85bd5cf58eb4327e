#!/usr/bin/env bash
# run_relaunch.sh BUILD_DIR: the update end to end. The build installed into a prefix runs with a
# session to an Xtigervnc and the test control pointing it at a loopback update server, which
# offers a newer release: this build's self-extracting installer (its program stripped, so unlike
# the installed one), signed by a key made here. "Update and Relaunch" must end the old program
# with 0 after the session closed, and the installer must put the new files in the same prefix
# and start the new program there.
set -u
build=$1
. "$(dirname "$0")/../support/program.sh"
. "$(dirname "$0")/update_keys.sh"
app_timeout=240 fail_tail=40
here=$(cd "$(dirname "$0")" && pwd)
case=relaunch

secret=update12
scratch_folders control server
n=$(free_display) || fail "no free display"
start_xvfb "$n" || fail "Xvfb did not start"
display=":$n"
program_env+=(DISPLAY="$display" QT_QPA_PLATFORM=xcb VELMARQUIN_COLOR_SCHEME=light VELMARQUIN_TEST_CONTROL="$work/control")

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || fail "cmake --install: $(tail -3 "$work/install.log")"
app=$prefix/bin/velmarquin
cmp -s "$app" "$build/app/velmarquin" || fail "the installed program is not the build's"

cpack -G STGZ --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1 || fail "cpack: $(tail -3 "$work/cpack.log")"
cp "$work"/cpack/velmarquin-*-linux-x86_64.sh "$work/server/package"
minisign -G -W -p "$work/key.pub" -s "$work/key.sec" </dev/null >/dev/null 2>&1 || fail "minisign -G failed"
minisign -S -s "$work/key.sec" -m "$work/server/package" -x "$work/package.minisig" </dev/null >/dev/null 2>&1
[ -s "$work/package.minisig" ] || fail "minisign -S failed"
python3 "$here/update_server.py" "$work/server" "$work/port" 2>"$work/http.log" &
pids+=($!)
wait_for_file "$work/port" || fail "the update server did not start"
origin="http://127.0.0.1:$(cat "$work/port")"
python3 - "$work/server/manifest.json" "$origin" "$work/package.minisig" <<'PY' || fail "no manifest"
import base64, json, sys
signature = base64.b64encode(open(sys.argv[3], "rb").read()).decode()
entry = {"url": sys.argv[2] + "/package", "signature": signature, "format": "sh"}
json.dump({"version": "999.0.0", "platforms": {"linux-x86_64": entry}}, open(sys.argv[1], "w"))
PY

# The process whose program is FILE, other than those given.
running_from() {
  local entry pid
  for entry in /proc/[0-9]*; do
    pid=${entry#/proc/}
    [ "$(readlink "$entry/exe" 2>/dev/null)" = "$1" ] || continue
    [ "$(cut -d' ' -f3 "$entry/stat" 2>/dev/null)" = Z ] && continue
    echo "$pid"
    return 0
  done
  return 1
}

launch
DISPLAY=$display wait_for_window

vnc_password "$secret"
server=$(free_display) || fail "no display"
port=$(free_port)
start_xtigervnc "$server" "$port" 640x480 "$work/vnc.log"
send_commands "connect 127.0.0.1:$port"
rows_match "^127\\.0\\.0\\.1:$port\\t2\\t5\\t1\\t0\\tv\$"
DISPLAY=$display xdotool type --delay 30 "$secret" || fail "xdotool failed"
keys Return
rows_match "^127\\.0\\.0\\.1:$port\\t1\\t0\\t0\\t1\\t\$"

send_commands "update-server $origin $work/key.pub"
texts_match "^3\t-1\t999\.0\.0\t[^\t]*\t1\t"
# Update and Relaunch, after the notice that sessions will close.
keys Tab Tab Return
finish
[ "$status" = 0 ] || fail "the old program ended with $status, not 0"
wait_for_line "Connections: closed" "$work/vnc.log" || fail "the server did not see the session go"

# The new program, from the same prefix, with the same data and a window of its own.
new_pid=
new_program() { new_pid=$(running_from "$prefix/bin/velmarquin"); }
within 600 new_program || fail "no new program runs from the prefix: $(grep -a installer "$log_file" | tail -3)"
pids+=("$new_pid")
# The old program's window is gone with it: this one is the new program's.
new_window() { window_geometry Velmarquin "$display" 2>/dev/null; }
within 600 new_window || fail "the new program shows no window"
cmp -s "$app" "$build/app/velmarquin" && fail "the old program is still in the prefix"
[ -z "$(ls "$work/tmp" | grep velmarquin-update)" ] || fail "the package stayed behind: $(ls "$work/tmp")"
[ -z "$(find "$prefix" -maxdepth 1 -name '.velmarquin-*')" ] || fail "the installer left its folders"
exit 0
