#!/usr/bin/python3
# Holds a remote-desktop session of the compositor (mutter) and sends the input that stdin
# asks for, one command a line: "key KEYSYM 1|0", "move DX DY", "button CODE 1|0".
# Each line is answered with "ok" once the compositor took it. The session lives as long as
# this process's bus connection.
import sys

from gi.repository import Gio, GLib

bus = Gio.bus_get_sync(Gio.BusType.SESSION)
NAME = 'org.gnome.Mutter.RemoteDesktop'


def call(path, iface, method, args=None):
    return bus.call_sync(NAME, path, iface, method, args, None, Gio.DBusCallFlags.NONE, -1, None)


session = call('/org/gnome/Mutter/RemoteDesktop', NAME, 'CreateSession').unpack()[0]
S = NAME + '.Session'
call(session, S, 'Start')
print('ok', flush=True)
for line in sys.stdin:
    cmd, *args = line.split()
    if cmd == 'key':
        call(session, S, 'NotifyKeyboardKeysym', GLib.Variant('(ub)', (int(args[0], 0), args[1] == '1')))
    elif cmd == 'move':
        call(session, S, 'NotifyPointerMotionRelative', GLib.Variant('(dd)', (float(args[0]), float(args[1]))))
    elif cmd == 'button':
        call(session, S, 'NotifyPointerButton', GLib.Variant('(ib)', (int(args[0], 0), args[1] == '1')))
    print('ok', flush=True)
call(session, S, 'Stop')
