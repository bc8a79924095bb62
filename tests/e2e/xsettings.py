#!/usr/bin/python3
# A minimal XSETTINGS manager: owns the screen's settings selection and offers integer settings,
# as a desktop's settings daemon does. GTK reads Gdk/WindowScalingFactor from it when GDK_SCALE
# is not set, and follows changes at run time.
#   xsettings.py NAME=VALUE...     (the display from $DISPLAY)
# Prints "ready" once it owns the selection; each line "NAME=VALUE" on standard input changes a
# setting and is answered with "ok" once the new value is published.
import struct
import sys

from Xlib import X, Xatom, display
from Xlib.protocol import event

d = display.Display()
screen = d.screen()
root = screen.root
selection = d.intern_atom('_XSETTINGS_S%d' % d.get_default_screen())
prop = d.intern_atom('_XSETTINGS_SETTINGS')
owner = root.create_window(-1, -1, 1, 1, 0, X.CopyFromParent, event_mask=X.PropertyChangeMask)
settings = {}
serial = 0


def publish():
    global serial
    body = b''
    for name, value in settings.items():
        n = name.encode()
        body += struct.pack('<BBH', 0, 0, len(n)) + n + b'\0' * (-len(n) % 4)
        body += struct.pack('<Ii', serial, value)
    data = struct.pack('<B3xII', 0, serial, len(settings)) + body
    owner.change_property(prop, prop, 8, data)
    serial += 1
    d.sync()


def parse(arg):
    name, value = arg.strip().split('=', 1)
    settings[name] = int(value)


for a in sys.argv[1:]:
    parse(a)
publish()
# The time stamp of a property change serves the selection and the announcement alike.
owner.change_property(Xatom.WM_NAME, Xatom.STRING, 8, b'xsettings')
while True:
    e = d.next_event()
    if e.type == X.PropertyNotify:
        break
owner.set_selection_owner(selection, e.time)
d.sync()
if d.get_selection_owner(selection) != owner:
    sys.exit('another settings manager owns the selection')
root.send_event(event.ClientMessage(window=root, client_type=d.intern_atom('MANAGER'),
                                    data=(32, [e.time, selection, owner.id, 0, 0])),
                event_mask=X.StructureNotifyMask)
d.sync()
print('ready', flush=True)
for line in sys.stdin:
    if line.strip():
        parse(line)
        publish()
        print('ok', flush=True)
