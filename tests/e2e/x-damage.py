#!/usr/bin/python3
# Prints, as JSON, what the X server reports as drawn into one window over a few seconds:
# the number of damage reports and each reported area (x,y,w,h in the window) with how often
# it came.
#   x-damage.py WINDOW_ID SECONDS      (the display from $DISPLAY)
import json
import select
import sys
import time

from Xlib import display
from Xlib.ext import damage

d = display.Display()
if not d.has_extension('DAMAGE'):
    sys.exit('the X server has no DAMAGE extension')
d.damage_query_version()
win = d.create_resource_object('window', int(sys.argv[1], 0))
win.damage_create(damage.DamageReportRawRectangles)
d.flush()
end = time.monotonic() + float(sys.argv[2])
reports, areas = 0, {}
while time.monotonic() < end:
    while d.pending_events():
        e = d.next_event()
        if e.type == d.extension_event.DamageNotify:
            reports += 1
            at = '%d,%d,%d,%d' % (e.area.x, e.area.y, e.area.width, e.area.height)
            areas[at] = areas.get(at, 0) + 1
    select.select([d], [], [], max(0.0, end - time.monotonic()))
print(json.dumps({'reports': reports, 'areas': areas}))
