#!/usr/bin/python3
# fake_portal.py TRIGGER VALUE: owns the desktop portal's bus name on the session bus and, once the
# file TRIGGER exists, announces the appearance "color-scheme" VALUE once, then quits.
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)


class Settings(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.portal.Settings", signature="ssv")
    def SettingChanged(self, name_space, key, value):
        pass


settings = Settings(bus, "/org/freedesktop/portal/desktop")
loop = GLib.MainLoop()


def poll():
    if not os.path.exists(sys.argv[1]):
        return True
    settings.SettingChanged("org.freedesktop.appearance", "color-scheme", dbus.UInt32(int(sys.argv[2])))
    GLib.timeout_add(500, loop.quit)
    return False


GLib.timeout_add(100, poll)
loop.run()
