# Sourced by the integration scripts that start X servers of their own: free displays and ports,
# waiting for a server's socket, and stopping a child.

# A display number no X server holds.
free_display() {
  local n
  for _ in $(seq 1 50); do
    n=$((200 + RANDOM % 700))
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || { echo "$n"; return 0; }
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
  for _ in $(seq 1 "${3:-100}"); do
    [ -e "/tmp/.X11-unix/X$1" ] && return 0
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Some servers can hang in their SIGTERM handler: a child that outlives five seconds of it is
# killed.
stop_pid() {
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq 1 50); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}
