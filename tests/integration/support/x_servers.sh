# Sourced by the integration scripts that start X servers of their own: free displays and ports,
# bounded waits, waiting for a server's socket, and stopping a child.

# within TENTHS COMMAND [ARG...]: COMMAND succeeds within TENTHS tenths of a second of wall time,
# tried at once and then every tenth of a second. A bound counted in tries stretches on busy
# cores, where each try runs slowly; this one does not.
within() {
  local within_end=$((${EPOCHREALTIME//[!0-9]/} + $1 * 100000))
  shift
  while :; do
    "$@" && return 0
    [ "${EPOCHREALTIME//[!0-9]/}" -lt "$within_end" ] || return 1
    sleep 0.1
  done
}

# A display number no X server holds, claimed so that no other test running at the same time
# gets it before its server has taken the number's lock. The claim is a directory (made
# atomically) that lapses after ten minutes, long after any server has started.
free_display() {
  local n claims=/tmp/velmarquin-display-claims
  { mkdir -p "$claims" && chmod 1777 "$claims"; } 2>/dev/null || true
  find "$claims" -mindepth 1 -maxdepth 1 -mmin +10 -exec rmdir {} + 2>/dev/null || true
  for _ in $(seq 1 50); do
    n=$((200 + RANDOM % 700))
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    # Where the claims cannot be written (another user's folder), the lock check alone stays.
    [ ! -w "$claims" ] || mkdir "$claims/$n" 2>/dev/null || continue
    echo "$n"
    return 0
  done
  return 1
}

# A loopback TCP port nobody listens on.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# wait_for_x_socket DISPLAY_NUMBER PID [TENTHS]: the server's socket appears while PID lives,
# within TENTHS tenths of a second (10 s by default).
wait_for_x_socket() {
  within "${3:-100}" x_socket_up "$1" "$2" && [ -e "/tmp/.X11-unix/X$1" ]
}
# x_socket_up DISPLAY_NUMBER PID: the socket is there, or PID ended (which ends the wait).
x_socket_up() { [ -e "/tmp/.X11-unix/X$1" ] || ! kill -0 "$2" 2>/dev/null; }

# ended PID: that process is gone.
ended() { ! kill -0 "$1" 2>/dev/null; }

# Some servers can hang in their SIGTERM handler: a child that outlives five seconds of it is
# killed.
stop_pid() {
  kill "$1" 2>/dev/null || return 0
  within 50 ended "$1"
  kill -9 "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}
