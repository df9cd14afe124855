#!/usr/bin/python3
"""Walks ORVILAN's accessibility tree over AT-SPI and checks that the expected elements are there.

Each check names a role, an accessible name and, optionally, a state; the first node of the main window
("ORVILAN") that has that role and name must have the state. The whole tree is written to the file given
with --dump. Exits 1 when a check fails, 2 when the application never shows up. With --press, the node
with that role and name is pressed through its AT-SPI action instead, as a screen reader user would.
    atspi-walk.py --dump tree.txt "page tab|Chat mode|selected" "text|Message ORVILAN"
    atspi-walk.py --press "page tab|Chat mode"
"""
import argparse
import sys
import time

import pyatspi


def find_application(name_part, deadline):
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            if app is not None and name_part in (app.name or "").lower():
                return app
        time.sleep(0.5)
    return None


def walk(node, depth, out, limit=4000):
    rows = []
    stack = [(node, depth)]
    while stack and len(rows) < limit:
        current, level = stack.pop()
        try:
            role = current.getRoleName()
            name = current.name or ""
            states = sorted(pyatspi.stateToString(s) for s in current.getState().getStates())
            count = current.childCount
        except Exception:  # a node that went away while walking
            continue
        rows.append((level, role, name, states))
        out.write("%s%s | %s | %s\n" % ("  " * level, role, name[:120], ",".join(states)))
        for index in reversed(range(count)):
            try:
                child = current.getChildAtIndex(index)
            except Exception:
                child = None
            if child is not None:
                stack.append((child, level + 1))
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("checks", nargs="*", help="role|name[|state]")
    parser.add_argument("--dump", default="/dev/null")
    parser.add_argument("--app", default="orvilan")
    parser.add_argument("--wait", type=float, default=20)
    parser.add_argument("--centre", help="role|name: print the screen centre of that node and stop")
    parser.add_argument("--press", help="role|name: press that node through its action and stop")
    args = parser.parse_args()

    app = find_application(args.app, time.time() + args.wait)
    if app is None:
        print("no application named like %r on the accessibility bus" % args.app)
        return 2
    if args.centre:
        role, name = args.centre.split("|", 1)
        for node in pyatspi.findAllDescendants(app, lambda n: n.getRoleName() == role and n.name == name):
            extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            print("%d %d" % (extents.x + extents.width // 2, extents.y + extents.height // 2))
            return 0
        return 1
    if args.press:
        role, name = args.press.split("|", 1)
        for node in pyatspi.findAllDescendants(app, lambda n: n.getRoleName() == role and n.name == name):
            action = node.queryAction()
            names = [action.getName(index) for index in range(action.nActions)]
            if "press" not in [n.lower() for n in names]:
                print("NO PRESS %s %r offers %s" % (role, name, names))
                return 1
            action.doAction([n.lower() for n in names].index("press"))
            print("pressed  %s %r" % (role, name))
            return 0
        print("MISSING  %s %r" % (role, name))
        return 1
    with open(args.dump, "w", encoding="utf-8") as out:
        rows = walk(app, 0, out)
    print("%d accessible nodes under %r" % (len(rows), app.name))
    failed = 0
    for check in args.checks:
        parts = check.split("|")
        role, name = parts[0], parts[1]
        state = parts[2] if len(parts) > 2 else None
        # A name ending in "*" matches names that begin with the rest.
        if name.endswith("*"):
            match = [row for row in rows if row[1] == role and row[2].startswith(name[:-1])]
        else:
            match = [row for row in rows if row[1] == role and row[2] == name]
        if not match:
            print("MISSING  %s %r" % (role, name))
            failed += 1
        elif state and state not in match[0][3]:
            print("NO STATE %s %r lacks %s (has %s)" % (role, name, state, ",".join(match[0][3])))
            failed += 1
        else:
            print("found    %s %r%s" % (role, name, " " + state if state else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
