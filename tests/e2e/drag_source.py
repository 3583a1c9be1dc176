#!/usr/bin/python3
# A small window that offers files as a drag source, like a file manager does, so the end-to-end
# test can drop files from outside the app. Usage: drag_source.py FOLDER (every file in it, as bytes:
# names need not be UTF-8)
import os
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

folder = os.fsencode(sys.argv[1])
uris = [GLib.filename_to_uri(os.path.join(folder, name), None) for name in sorted(os.listdir(folder))]

window = Gtk.Window(title="drag-source")
window.set_default_size(200, 200)
window.move(0, 0)
window.set_keep_above(True)
box = Gtk.EventBox()
box.add(Gtk.Label(label="Datei"))
window.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)], Gdk.DragAction.COPY | Gdk.DragAction.MOVE)
box.connect("drag-data-get", lambda _w, _ctx, data, _info, _time: data.set_uris(uris))
window.connect("destroy", Gtk.main_quit)
window.show_all()
print("ready", flush=True)
Gtk.main()
