#!/usr/bin/python3
# Prints the accessible objects of one process's windows as JSON lines: role, name, states
# and screen extents. The page inside the web view is left out: the shell's own widgets are
# what the end-to-end tests look for.
import json
import sys

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi  # noqa: E402

PAGE_ROLES = {'document web', 'document frame', 'embedded', 'html container'}


def walk(obj, depth, out):
    try:
        role = obj.get_role_name()
        name = obj.get_name() or ''
        states = [Atspi.StateType(s).value_nick for s in obj.get_state_set().get_states()]
        try:
            ext = obj.get_extents(Atspi.CoordType.SCREEN)
            box = [ext.x, ext.y, ext.width, ext.height]
        except Exception:
            box = None
        out.append({'depth': depth, 'role': role, 'name': name, 'states': states, 'box': box})
        if role in PAGE_ROLES or depth > 40:
            return
        for i in range(obj.get_child_count()):
            child = obj.get_child_at_index(i)
            if child is not None:
                walk(child, depth + 1, out)
    except Exception as e:  # an object that went away while we looked
        out.append({'depth': depth, 'role': 'gone', 'name': str(e), 'states': [], 'box': None})


def main():
    pid = int(sys.argv[1])
    desktop = Atspi.get_desktop(0)
    out = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None:
            continue
        try:
            if app.get_process_id() != pid:
                continue
        except Exception:
            continue
        walk(app, 0, out)
    json.dump(out, sys.stdout)


main()
