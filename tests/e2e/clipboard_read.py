#!/usr/bin/python3
# Prints what the X clipboard holds, as another application sees it: the offered targets on one line,
# then the text/uri-list and x-special/gnome-copied-files contents (empty lines when absent).
import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)


def contents(target):
    data = clipboard.wait_for_contents(Gdk.Atom.intern(target, False))
    if data is None:
        return ""
    raw = data.get_data()
    return raw.decode("utf-8", "replace").replace("\r\n", " ").replace("\n", " ").strip() if raw else ""


ok, targets = clipboard.wait_for_targets()
print(" ".join(sorted(t.name() for t in targets)) if ok else "")
print(contents("text/uri-list"))
print(contents("x-special/gnome-copied-files"))
