# Sourced by the discovery scripts that use real peers: namespace A for the code under test, B
# for the peers, joined by a veth pair vA-vB (10.77.0.1/24 and 10.77.0.2/24, with 10.77.0.3 and
# 10.77.0.4 on vB as well), and the peers' starters. Nothing here reaches the machine's own
# network. The script sets T (a scratch folder other users may enter), A and B (namespace names),
# pids (children to stop) and fail before it calls these.
peers="$(dirname "${BASH_SOURCE[0]}")/lan_peers.py"
. "$(dirname "${BASH_SOURCE[0]}")/../support/x_servers.sh"

# Waits up to $3 seconds of wall time, and 30 at least, for a line matching $2 in file $1.
wait_for() {
  local seconds=$3
  [ "$seconds" -ge 30 ] || seconds=30
  within $((seconds * 10)) grep -qE -- "$2" "$1" 2>/dev/null
}

# make_namespaces: A and B joined by the veth pair, or exit 77 (skipped) where they cannot be made.
make_namespaces() {
  if ! ip netns add "$A" 2>/dev/null; then
    echo "SKIP: network namespaces cannot be made here (ip netns add failed; needs root or CAP_SYS_ADMIN)"
    exit 77
  fi
  ip netns add "$B" || fail "second namespace"
  ip -n "$A" link add vA type veth peer name vB netns "$B" || fail "veth pair"
  ip -n "$A" addr add 10.77.0.1/24 brd + dev vA
  ip -n "$B" addr add 10.77.0.2/24 brd + dev vB
  ip -n "$B" addr add 10.77.0.3/24 dev vB
  ip -n "$B" addr add 10.77.0.4/24 dev vB
  for ns in "$A" "$B"; do
    ip -n "$ns" link set lo up
    ip -n "$ns" link set lo multicast on
  done
  ip -n "$A" link set vA up
  ip -n "$B" link set vB up
}

# A peer inside B, logging to $T/NAME.log.
peer() {
  local name=$1
  shift
  ip netns exec "$B" "$@" >>"$T/$name.log" 2>&1 &
  pids+=($!)
}

# private_bus FOLDER: a dbus-daemon of the system kind listening on FOLDER/system_bus_socket.
private_bus() {
  local dir=$1
  mkdir -p "$dir"
  cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
  <includedir>/usr/share/dbus-1/system.d</includedir>
</busconfig>
CONF
  dbus-daemon --config-file="$dir/bus.conf" --fork --nopidfile --print-pid=3 3>"$dir/dbus.pid" || fail "dbus-daemon"
  pids+=($(cat "$dir/dbus.pid"))
}

# avahi-daemon in namespace $1 on interface $2 with host name $3, on the bus in folder $4.
avahi_in() {
  local ns=$1 interface=$2 host=$3 dir=$4
  cat >"$dir/avahi-daemon.conf" <<CONF
[server]
host-name=$host
use-ipv4=yes
use-ipv6=no
allow-interfaces=$interface
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF
  mkdir -p /run/avahi-daemon
  DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/system_bus_socket" ip netns exec "$ns" sh -c \
    'mount -t tmpfs tmpfs /run/avahi-daemon && exec avahi-daemon --no-chroot --no-rlimits -f "$1"' \
    sh "$dir/avahi-daemon.conf" >>"$dir/avahi.log" 2>&1 &
  avahi_pid=$!
  pids+=($avahi_pid)
  wait_for "$dir/avahi.log" "Server startup complete" 20 || fail "avahi-daemon in $ns did not start"
}

# start_nmbd: nmbd in B as DESKTOP-7 of WORKGROUP on vB, every path under $T; its pid in nmbd.
start_nmbd() {
  mkdir -p "$T/samba"/{lock,state,cache,private,pid,ncalrpc}
  cat >"$T/smb.conf" <<CONF
[global]
netbios name = DESKTOP-7
workgroup = WORKGROUP
interfaces = vB
bind interfaces only = yes
lock directory = $T/samba/lock
state directory = $T/samba/state
cache directory = $T/samba/cache
private dir = $T/samba/private
pid directory = $T/samba/pid
ncalrpc dir = $T/samba/ncalrpc
log file = $T/samba/log.%m
CONF
  ip netns exec "$B" sh -c 'mount -t tmpfs tmpfs /run && mkdir /run/samba &&
    exec nmbd -F --no-process-group --debug-stdout -s "$1"' sh "$T/smb.conf" >"$T/nmbd.log" 2>&1 &
  nmbd=$!
  pids+=($nmbd)
}
