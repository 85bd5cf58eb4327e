#!/usr/bin/env bash
# follow_scheme.sh DRIVER: on the display of with_xvfb.sh and a private session bus, shows the
# window in the light scheme, has a stand-in of the desktop portal announce the dark one, and
# checks that the open window turns dark.
set -u
driver=$1
here=$(dirname "$0")
[ -n "${DISPLAY:-}" ] || { echo "no DISPLAY: run under with_xvfb.sh" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/session.sh" <<SESSION
set -u
. "$here/../support/x_servers.sh"
pixel() { import -window root "$work/shot.png" 2>/dev/null && convert "$work/shot.png" -format '%[hex:p{1000,600}]' info: | cut -c1-6; }
# wait_for_colour COLOUR: the window's background shows COLOUR within 10 s.
wait_for_colour() {
  for _ in \$(seq 1 50); do
    [ "\$(pixel)" = "\$1" ] && return 0
    sleep 0.2
  done
  echo "the window shows \$(pixel), not \$1" >&2
  return 1
}
"$here/fake_portal.py" "$work/announce" 1 &
portal=\$!
env -u VELMARQUIN_COLOR_SCHEME GTK_THEME=Adwaita LANG=en_US.UTF-8 LANGUAGE= timeout 60 "$driver" --state plain \
  >"$work/driver.log" 2>&1 &
window=\$!
status=1
if wait_for_colour FBFBFA; then
  touch "$work/announce"
  wait_for_colour 17181B && status=0
fi
stop_pid "\$window"
stop_pid "\$portal"
exit \$status
SESSION
dbus-run-session -- bash "$work/session.sh" 2> >(grep -v 'Failed to set fd limit' >&2)
