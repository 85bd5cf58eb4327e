# Sourced by the keyring test scripts inside their private session bus.
# wait_for_keyring PID: waits until gnome-keyring-daemon PID owns the Secret Service name, so that
# no second daemon is started by activation; stops it and fails after 10 s.
wait_for_keyring() {
  tries=0
  until dbus-send --session --dest=org.freedesktop.DBus --print-reply /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ]; then
      echo "gnome-keyring-daemon did not start" >&2
      kill "$1"
      wait "$1"
      return 1
    fi
    sleep 0.1
  done
}
