#!/usr/bin/python3
# A Wayland window with one text field (GTK, Ctrl+V pastes the clipboard into it): writes the
# field's text to the file $1 at each change, and "focused" / "unfocused" to its standard output as
# it gets and loses the keyboard.
import os
import sys

os.environ["GDK_BACKEND"] = "wayland"
import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk

out = sys.argv[1]
window = Gtk.Window(title="ostl paste target")
window.set_default_size(600, 400)
entry = Gtk.Entry()
window.add(entry)


def changed(e):
    with open(out + ".tmp", "w") as f:
        f.write(e.get_text())
    os.replace(out + ".tmp", out)


def focused(*_):
    print("focused", flush=True)
    return False


def unfocused(*_):
    print("unfocused", flush=True)
    return False


entry.connect("changed", changed)
window.connect("focus-in-event", focused)
window.connect("focus-out-event", unfocused)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
