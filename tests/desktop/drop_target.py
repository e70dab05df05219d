#!/usr/bin/python3
# A stand-in drop target: a GTK window titled TITLE at (x, y) that takes drops of files
# (text/uri-list) and of text, and appends one line per drop to OUT: "uris <uri> <uri>..." or
# "text <target> <the bytes received, in hex>". The text targets it asks for are the ones given,
# in that order, else text/plain;charset=utf-8, UTF8_STRING, text/plain and STRING. OVER gets a
# line each time a drag moves over the window.
#   drop_target.py TITLE OUT OVER X Y [TEXT-TARGET...]
import sys

import gi

gi.require_version('Gdk', '3.0')
gi.require_version('Gtk', '3.0')
from gi.repository import Gdk, Gtk  # noqa: E402

title, out, over, x, y = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
text_targets = sys.argv[6:] or ['text/plain;charset=utf-8', 'UTF8_STRING', 'text/plain', 'STRING']
FILES, TEXT = 0, 1

window = Gtk.Window(title=title)
window.set_default_size(320, 220)
window.move(x, y)
targets = [Gtk.TargetEntry.new('text/uri-list', 0, FILES)]
for name in text_targets:
    targets.append(Gtk.TargetEntry.new(name, 0, TEXT))
window.drag_dest_set(Gtk.DestDefaults.ALL, targets, Gdk.DragAction.COPY)


def received(_widget, _context, _x, _y, data, info, _time):
    if info == FILES:
        line = 'uris ' + ' '.join(data.get_uris() or [])
    else:
        line = f'text {data.get_target().name()} {(data.get_data() or b"").hex()}'
    with open(out, 'a', encoding='utf-8') as f:
        f.write(line + '\n')


def moved(_widget, _context, _x, _y, _time):
    with open(over, 'a', encoding='utf-8') as f:
        f.write('over\n')
    return False


window.connect('drag-motion', moved)
window.connect('drag-data-received', received)
window.connect('destroy', Gtk.main_quit)
window.show_all()
Gtk.main()
