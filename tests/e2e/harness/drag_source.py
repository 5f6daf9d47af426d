"""A desktop's file manager in miniature: a small GTK window that offers the
files named on its command line as text/uri-list when dragged from (see
test_drop.py). It tells on standard error where the drag is, one line each:
"mapped" (it takes input), "begin" (the drag started), "data" (the drop
target asked for the files), "action copy" or "action none" (what the target
under the pointer accepts, on each change), "failed <result>" (GTK gave the
drop up: no target, cancelled, timed out, …) and "end" (the drag is over)."""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

URIS = sys.argv[1:]


def tell(line):
    print(line, file=sys.stderr, flush=True)


def on_drag_begin(widget, context):
    context.connect("action-changed", lambda c, action: tell("action " + ("copy" if action else "none")))
    tell("begin")


def on_drag_data_get(widget, context, data, info, time):
    data.set_uris(URIS)
    tell("data")


window = Gtk.Window(title="Drag source")
window.set_default_size(160, 160)
window.move(1500, 200)
box = Gtk.EventBox()
box.add(Gtk.Label(label="files"))
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
box.drag_source_add_uri_targets()
box.connect("drag-begin", on_drag_begin)
box.connect("drag-data-get", on_drag_data_get)
box.connect("drag-failed", lambda widget, context, result: tell("failed " + result.value_nick) or False)
box.connect("drag-end", lambda widget, context: tell("end"))
window.add(box)
window.connect("map-event", lambda widget, event: tell("mapped"))
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
