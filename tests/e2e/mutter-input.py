#!/usr/bin/python3
# Real input for a headless mutter: a remote-desktop session of mutter's own D-Bus interface,
# kept open while this runs (mutter ends it when its client leaves the bus). Reads commands on
# standard input, one a line, and answers each with "ok" (or "error: ..."):
#   type TEXT       the characters of TEXT as key presses (keysyms); only characters of the
#                   keyboard's layout (US): no umlauts
#   key KEYSYM      one key press and release, e.g. "key 0xff0d" (Return)
#   move X Y        the pointer to X,Y in logical pixels of the screen
#   click [BUTTON]  press and release a button: 1 left (the default), 2 middle, 3 right
# The session bus from $DBUS_SESSION_BUS_ADDRESS.
import sys
import time

from gi.repository import Gio, GLib

BUS_NAME = 'org.gnome.Mutter.RemoteDesktop'
SESSION = 'org.gnome.Mutter.RemoteDesktop.Session'
BUTTONS = {'1': 0x110, '2': 0x112, '3': 0x111}  # evdev BTN_LEFT, BTN_MIDDLE, BTN_RIGHT

bus = Gio.bus_get_sync(Gio.BusType.SESSION)


def call(path, iface, method, args=None, reply=None):
    return bus.call_sync(BUS_NAME, path, iface, method, args,
                         GLib.VariantType(reply) if reply else None, 0, -1)


session = call('/org/gnome/Mutter/RemoteDesktop', BUS_NAME, 'CreateSession', None, '(o)').unpack()[0]
call(session, SESSION, 'Start')


def key(keysym):
    call(session, SESSION, 'NotifyKeyboardKeysym', GLib.Variant('(ub)', (keysym, True)))
    call(session, SESSION, 'NotifyKeyboardKeysym', GLib.Variant('(ub)', (keysym, False)))


def keysym(ch):
    # Latin-1 characters are their own keysyms; the rest of Unicode is offset by 0x1000000.
    return ord(ch) if ord(ch) < 0x100 else 0x1000000 + ord(ch)


def move(x, y):
    # Absolute motion needs a screen-cast stream; relative motion from the clamped top left
    # corner reaches the same point.
    call(session, SESSION, 'NotifyPointerMotionRelative', GLib.Variant('(dd)', (-1e5, -1e5)))
    call(session, SESSION, 'NotifyPointerMotionRelative', GLib.Variant('(dd)', (x, y)))


def click(button):
    code = BUTTONS[button]
    call(session, SESSION, 'NotifyPointerButton', GLib.Variant('(ib)', (code, True)))
    call(session, SESSION, 'NotifyPointerButton', GLib.Variant('(ib)', (code, False)))


# The first key event of a session only sets its keyboard up and goes nowhere: a Shift.
key(0xffe1)
print('ready', flush=True)
for line in sys.stdin:
    cmd, _, rest = line.rstrip('\n').partition(' ')
    try:
        if cmd == 'type':
            for ch in rest:
                key(keysym(ch))
                time.sleep(0.02)
        elif cmd == 'key':
            key(int(rest, 0))
        elif cmd == 'move':
            x, y = rest.split()
            move(float(x), float(y))
        elif cmd == 'click':
            click(rest or '1')
        else:
            raise ValueError('unknown command ' + cmd)
        print('ok', flush=True)
    except Exception as e:  # noqa: BLE001 - the caller reads the reason
        print('error: %s' % e, flush=True)
