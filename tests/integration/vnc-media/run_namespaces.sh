#!/usr/bin/env bash
# The client and a scripted host in two network namespaces joined by a veth pair (10.77.0.1 and
# 10.77.0.2): the client binds the host's port P and P + 1 itself, which on one stack would clash
# with the host's. The script runs in a user and network namespace of its own, makes the host's
# namespace inside it, starts HOST there and, once it prints "listening", runs the client's side:
# the cases of TESTS that FILTER names, with VNC_MEDIA_HOST=10.77.0.2 and VNC_MEDIA_HOST_LOG naming
# the file that the host's output goes to. A FILTER of "-" runs TESTS as a command of its own, with
# no filter. The client side's status 77 (a skip) is the script's.
#
#   run_namespaces.sh TESTS FILTER HOST [ARGUMENTS...]
set -u
if [ -z "${OWN_NETWORK:-}" ]; then
  if ! unshare -rn true 2>/dev/null; then
    echo "SKIP: no network namespace can be made here"
    exit 77
  fi
  exec unshare -rn env OWN_NETWORK=1 bash "$0" "$@"
fi
tests=$1 filter=$2
shift 2
fail() { echo "FAIL: $*" >&2; exit 1; }
ip link set lo up || fail "the loopback did not come up"

unshare -n sleep 600 &
namespace=$!
work=$(mktemp -d)
trap 'kill "$namespace" 2>/dev/null; rm -rf "$work"' EXIT
. "$(dirname "$0")/../support/x_servers.sh"
namespace_apart() { [ "$(readlink /proc/$namespace/ns/net)" != "$(readlink /proc/self/ns/net)" ]; }
within 300 namespace_apart || fail "the host's network namespace was not made"
ip link add vm0 type veth peer name vm1 netns "$namespace" || fail "no veth pair"
ip addr add 10.77.0.1/24 brd + dev vm0 && ip link set vm0 up || fail "vm0 did not come up"
nsenter -t "$namespace" -n sh -c 'ip link set lo up && ip addr add 10.77.0.2/24 brd + dev vm1 && ip link set vm1 up' ||
  fail "vm1 did not come up"

nsenter -t "$namespace" -n "$@" >"$work/host.log" 2>&1 &
host=$!
listening_or_ended() { grep -q "^listening" "$work/host.log" || ended "$host"; }
within 300 listening_or_ended
grep -q "^listening" "$work/host.log" || fail "the host did not start: $(cat "$work/host.log")"
export VNC_MEDIA_HOST=10.77.0.2 VNC_MEDIA_HOST_LOG=$work/host.log
if [ "$filter" = - ]; then
  "$tests"
else
  "$tests" --gtest_filter="$filter"
fi
status=$?
# A client side that skips (status 77) leaves the host waiting for it.
if [ "$status" -eq 77 ]; then
  kill "$host" 2>/dev/null
  wait "$host"
  exit 77
fi
wait "$host"
host_status=$?
cat "$work/host.log"
[ "$status" -eq 0 ] || fail "the client's side failed"
[ "$host_status" -eq 0 ] || fail "the host's side failed"
echo "ok"
