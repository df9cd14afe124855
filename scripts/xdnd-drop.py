#!/usr/bin/python3
"""Drags files onto an X window and drops them there, as a file manager does (the XDND protocol, version 5).

A second X client: it owns the XdndSelection, sends XdndEnter, XdndPosition and, once the target answers
with XdndStatus, XdndDrop; it hands the files over as text/uri-list when the target asks for them and waits
for XdndFinished. Exits 0 when the target accepted the drop, 1 when it refused it, 2 on a time-out.
    xdnd-drop.py WINDOW_ID ROOT_X ROOT_Y FILE...
"""
import pathlib
import sys
import time

from Xlib import X, display, protocol, Xatom


def main():
    target = int(sys.argv[1], 0)
    x, y = int(sys.argv[2]), int(sys.argv[3])
    uris = "".join(pathlib.Path(p).resolve().as_uri() + "\r\n" for p in sys.argv[4:]).encode()

    d = display.Display()
    root = d.screen().root
    atom = lambda name: d.intern_atom(name)
    aware, enter, position, status, drop, finished = (atom(n) for n in (
        "XdndAware", "XdndEnter", "XdndPosition", "XdndStatus", "XdndDrop", "XdndFinished"))
    selection, copy, uri_list = atom("XdndSelection"), atom("XdndActionCopy"), atom("text/uri-list")

    source = root.create_window(0, 0, 1, 1, 0, X.CopyFromParent, event_mask=X.PropertyChangeMask)
    source.change_property(aware, Xatom.ATOM, 32, [5])
    source.set_selection_owner(selection, X.CurrentTime)
    d.sync()

    def send(kind, data):
        event = protocol.event.ClientMessage(window=target, client_type=kind, data=(32, data))
        d.send_event(target, event)
        d.flush()

    send(enter, [source.id, 5 << 24, uri_list, 0, 0])
    send(position, [source.id, 0, (x << 16) | y, X.CurrentTime, copy])

    accepted = None
    deadline = time.time() + 10
    dropped = False
    while time.time() < deadline:
        while d.pending_events():
            event = d.next_event()
            if event.type == X.ClientMessage and event.client_type == status:
                accepted = bool(event.data[1][1] & 1)
                if not dropped:
                    send(drop, [source.id, 0, X.CurrentTime, 0, 0])
                    dropped = True
            elif event.type == X.SelectionRequest:
                requestor = event.requestor
                prop = event.property or event.target
                if event.target == uri_list:
                    requestor.change_property(prop, uri_list, 8, uris)
                else:
                    prop = X.NONE
                notify = protocol.event.SelectionNotify(time=event.time, requestor=requestor,
                                                        selection=event.selection, target=event.target,
                                                        property=prop)
                requestor.send_event(notify)
                d.flush()
            elif event.type == X.ClientMessage and event.client_type == finished:
                ok = bool(event.data[1][1] & 1)
                print("drop %s by the target" % ("accepted" if ok else "refused"))
                return 0 if ok else 1
        time.sleep(0.02)
    print("no answer from the target (status seen: %s)" % accepted)
    return 2


if __name__ == "__main__":
    sys.exit(main())
