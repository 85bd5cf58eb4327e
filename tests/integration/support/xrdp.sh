# Sourced after program.sh by the scripts that test against xrdp with xorgxrdp: a private xrdp and
# session manager on loopback, from copies of the installed configuration, signing in a local test
# account whose password is new on every run. The session manager's port (3350) is the one xrdp
# itself looks up, so only one such server runs at a time. Needs root: the session manager starts
# the account's Xorg.

xrdp_user=velmarquin-rdp
xrdp_display=
xrdp_home=

# The session manager listens on ::1 whatever address its file names.
sesman_listens() { ss -Hltn 'sport = :3350' | grep -q .; }

# start_xrdp: xrdp on a free loopback port (xrdp_port); the account's password in xrdp_password,
# its home in xrdp_home.
start_xrdp() {
  local conf="$work/xrdp"
  # The servers and account tools live in sbin, which a CI shell may not search.
  PATH=/usr/sbin:/sbin:$PATH
  if [ "$(id -u)" != 0 ]; then
    [ "${CI:-}" = true ] && fail "xrdp's session manager needs root"
    echo "SKIP: xrdp's session manager needs root"
    exit 77
  fi
  # Runs of these scripts wait for each other: they share the port and the account. The servers
  # do not hold the lock, so that nothing they leave keeps it.
  exec {xrdp_lock}>/tmp/velmarquin-xrdp.lock
  flock -w 60 "$xrdp_lock" || fail "another test holds xrdp for more than 60 s"
  id "$xrdp_user" >/dev/null 2>&1 || useradd -m -s /bin/sh "$xrdp_user" || fail "useradd failed"
  xrdp_home=$(getent passwd "$xrdp_user" | cut -d: -f6)
  xrdp_password=$(openssl rand -hex 12)
  echo "$xrdp_user:$xrdp_password" | chpasswd || fail "chpasswd failed"
  # A session that only waits: the tests draw on its root window themselves.
  printf '#!/bin/sh\nexec sleep 100000\n' >"$xrdp_home/velmarquin-wm.sh"
  chmod 755 "$xrdp_home/velmarquin-wm.sh"
  mkdir -p "$conf" /run/xrdp/sockdir
  # The session's X server, run as the account, makes its socket here; the session manager sets
  # this mode only on a folder it makes itself, so a folder left by anything else must get it too.
  chmod 1777 /run/xrdp/sockdir
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$conf/key.pem" -out "$conf/cert.pem" -days 2 \
    -subj /CN=xrdp-test >/dev/null 2>&1 || fail "no certificate for xrdp"
  xrdp_port=$(free_port)
  sed -e "s|^port=3389|port=tcp://127.0.0.1:$xrdp_port|" -e "s|^LogFile=.*|LogFile=$conf/xrdp.log|" \
    -e 's|^EnableSyslog=.*|EnableSyslog=false|' -e "s|^certificate=.*|certificate=$conf/cert.pem|" \
    -e "s|^key_file=.*|key_file=$conf/key.pem|" -e 's|^autorun=.*|autorun=Xorg|' \
    -e 's|^security_layer=.*|security_layer=tls|' -e "s|^LogLevel=.*|LogLevel=${XRDP_LOG_LEVEL:-INFO}|" /etc/xrdp/xrdp.ini >"$conf/xrdp.ini"
  sed -e "s|^LogFile=.*|LogFile=$conf/sesman.log|" -e 's|^EnableSyslog=.*|EnableSyslog=false|' \
    -e 's|^ListenAddress=.*|ListenAddress=127.0.0.1|' -e 's|^EnableUserWindowManager=.*|EnableUserWindowManager=true|' \
    -e 's|^UserWindowManager=.*|UserWindowManager=velmarquin-wm.sh|' /etc/xrdp/sesman.ini >"$conf/sesman.ini"
  sesman_listens && fail "another session manager holds port 3350"
  xrdp-sesman -n -c "$conf/sesman.ini" >>"$conf/sesman.out" 2>&1 {xrdp_lock}>&- &
  pids+=($!)
  xrdp -n -c "$conf/xrdp.ini" >>"$conf/xrdp.out" 2>&1 {xrdp_lock}>&- &
  pids+=($!)
  within 300 xrdp_listens || fail "xrdp did not start: $(cat "$conf/xrdp.out" "$conf/sesman.out")"
}

xrdp_listens() { (exec 3<>"/dev/tcp/127.0.0.1/$xrdp_port") 2>/dev/null && sesman_listens; }

# xrdp_session_display: the display of the account's session, once the session manager has
# started it (within 60 s), in xrdp_display.
xrdp_session_display() {
  within 600 session_display_up || fail "xrdp started no session: $(tail -n 20 "$work/xrdp/sesman.log" 2>/dev/null)"
}

session_display_up() {
  xrdp_display=$(sed -n "s/.*Session started successfully for user $xrdp_user on display \([0-9]*\).*/\1/p" \
    "$work/xrdp/sesman.log" 2>/dev/null | tail -n 1)
  [ -n "$xrdp_display" ] && [ -e "/tmp/.X11-unix/X$xrdp_display" ]
}

# on_xrdp_display COMMAND...: COMMAND against the session's X server.
on_xrdp_display() {
  DISPLAY=":$xrdp_display" XAUTHORITY="$xrdp_home/.Xauthority" "$@"
}

no_account_processes() { ! pgrep -u "$xrdp_user" >/dev/null; }

# The account's session outlives its connection: end it with the test.
stop_xrdp_sessions() {
  id "$xrdp_user" >/dev/null 2>&1 || return 0
  # Asked first, so that Xorg takes its lock and socket with it.
  pkill -u "$xrdp_user" 2>/dev/null
  within 50 no_account_processes && return 0
  pkill -9 -u "$xrdp_user" 2>/dev/null
  return 0
}
