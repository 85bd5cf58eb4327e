#!/usr/bin/env bash
# Addresses whose port does not read, given to the program to connect to: each ends in an error
# that names it, and none reaches port 5900; and no log line holds a password. The script runs in a network namespace of its own,
# where it may listen on 5900 without taking the port from anything else on the machine.
set -u
if [ -z "${OWN_NETWORK:-}" ]; then
  unshare -rn true 2>/dev/null || { echo "SKIP: no network namespace can be made here"; exit 77; }
  exec unshare -rn env OWN_NETWORK=1 bash "$0" "$@"
fi
ip link set lo up || { echo "FAIL: the namespace's loopback did not come up" >&2; exit 1; }
app=$1 helper=$2
. "$(dirname "$0")/../support/program.sh"
app_timeout=90 fail_tail=40

# wait_for_text TEXT FILE: FILE holds TEXT, as it stands, within 30 s.
wait_for_text() { within 300 grep -qF -- "$1" "$2" 2>/dev/null; }

scratch_folders control
n=$(free_display) || fail "no free display"
start_xvfb "$n" || fail "Xvfb did not start"
display=":$n"
program_env+=(DISPLAY="$display" VELMARQUIN_LOG="trace" VELMARQUIN_TEST_CONTROL="$work/control")
secret="pw-$RANDOM-$RANDOM"

# Every connection to 5900 (IPv4 and IPv6) or to the free port is noted with the port it reached.
port=$(free_port)
python3 - "$port" "$work/connections" >"$work/listener.log" 2>&1 <<'PY' &
import select, socket, sys
out = open(sys.argv[2], "a", buffering=1)
listeners = []
for family, host, port in ((socket.AF_INET, "127.0.0.1", 5900), (socket.AF_INET6, "::1", 5900),
                           (socket.AF_INET, "127.0.0.1", int(sys.argv[1]))):
    s = socket.socket(family, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((host, port))
    s.listen(16)
    listeners.append((s, port))
out.write("listening\n")
while True:
    ready, _, _ = select.select([s for s, _ in listeners], [], [])
    for s, port in listeners:
        if s in ready:
            conn, _ = s.accept()
            out.write(f"{port}\n")
            conn.close()
PY
pids+=($!)
wait_for_line "^listening$" "$work/connections" || fail "the listener did not start: $(cat "$work/listener.log")"

bad=("127.0.0.1:99999" "127.0.0.1:abc" "127.0.0.1:" "127.0.0.1:-1" "127.0.0.1:65536" ":$port" "[::1]:99999"
  "[::1]:abc")
errors=("has a port outside 1 to 65535" "has a port that is not a number" "has no port after its colon"
  "has a port that is not a number" "has a port outside 1 to 65535" "names no host" "has a port outside 1 to 65535"
  "has a port that is not a number")

launch RFB_PHASE1_AUTOCONNECT="${bad[0]}" RFB_VNC_PASSWORD="$secret"
DISPLAY=$display "$helper" wait Velmarquin 45000 >/dev/null || fail "the window did not appear"
for i in "${!bad[@]}"; do
  case=${bad[$i]}
  [ "$i" -gt 0 ] && send_commands "connect ${bad[$i]}"
  wait_for_text "ERROR velmarquin::app: the session could not start: the address \"${bad[$i]}\" ${errors[$i]}" \
    "$log_file" || fail "no error naming the address"
done
case=
# A good address still connects, and is the only connection made; a password typed into the host
# editor through the test hooks, like the environment's, reaches no log line at any level.
send_commands "bridge-set editor_password $secret" "connect 127.0.0.1:$port"
wait_for_line "^$port$" "$work/connections" || fail "127.0.0.1:$port saw no connection"
# Only a fixed wait shows that no other connection follows; a longer one would only let a late
# one pass.
sleep 1
grep -q "^5900$" "$work/connections" && fail "port 5900 was reached: $(cat "$work/connections")"
if grep -q "connecting id=.* endpoint=127.0.0.1:5900" "$log_file"; then fail "a session to port 5900 was started"; fi
DISPLAY=$display "$helper" close Velmarquin || fail "the window could not be closed"
finish
[ "$status" -eq 0 ] || fail "exit status $status"
grep -q "test command command=bridge-set name=editor_password" "$log_file" || fail "the hook's command is not logged"
if grep -qF "$secret" "$log_file" "$work/stderr.log"; then fail "a log line holds the password"; fi
echo "ok"
