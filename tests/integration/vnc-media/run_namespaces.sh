#!/usr/bin/env bash
# The receiver and the scripted media sender in two network namespaces joined by a veth pair
# (10.77.0.1 and 10.77.0.2): the client binds the host's port P and P + 1 itself, which on one
# stack would clash with the host's; its priming reaches the host, which learns the client's
# ports from it, and the stream arrives whole. The script runs in a user and network namespace
# of its own and makes the host's namespace inside it.
#
#   run_namespaces.sh RECEIVER_TESTS MEDIA_HOST STREAM
set -u
if [ -z "${OWN_NETWORK:-}" ]; then
  if ! unshare -rn true 2>/dev/null; then
    echo "SKIP: no network namespace can be made here"
    exit 77
  fi
  exec unshare -rn env OWN_NETWORK=1 bash "$0" "$@"
fi
tests=$1 media_host=$2 stream=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
ip link set lo up || fail "the loopback did not come up"

unshare -n sleep 600 &
host=$!
trap 'kill "$host" 2>/dev/null' EXIT
for _ in $(seq 1 100); do
  [ "$(readlink /proc/$host/ns/net)" != "$(readlink /proc/self/ns/net)" ] && break
  sleep 0.05
done
ip link add vm0 type veth peer name vm1 netns "$host" || fail "no veth pair"
ip addr add 10.77.0.1/24 brd + dev vm0 && ip link set vm0 up || fail "vm0 did not come up"
nsenter -t "$host" -n sh -c 'ip link set lo up && ip addr add 10.77.0.2/24 brd + dev vm1 && ip link set vm1 up' ||
  fail "vm1 did not come up"

log=$(mktemp)
nsenter -t "$host" -n "$media_host" 10.77.0.2 5900 "$stream" >"$log" 2>&1 &
sender=$!
for _ in $(seq 1 100); do grep -q "^listening" "$log" && break; sleep 0.05; done
VNC_MEDIA_HOST=10.77.0.2 "$tests" --gtest_filter='AcrossNamespaces.*'
status=$?
wait "$sender"
sender_status=$?
cat "$log"
rm -f "$log"
[ "$status" -eq 0 ] || fail "the receiver's side failed"
[ "$sender_status" -eq 0 ] || fail "the host's side failed"
echo "ok"
