"""A desktop's file manager in miniature: a small GTK window that offers the
files named on its command line as text/uri-list when dragged from (see
Desktop.drag_files)."""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

URIS = sys.argv[1:]


def on_drag_data_get(widget, context, data, info, time):
    data.set_uris(URIS)


window = Gtk.Window(title="Drag source")
window.set_default_size(160, 160)
window.move(1500, 200)
box = Gtk.EventBox()
box.add(Gtk.Label(label="files"))
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
box.drag_source_add_uri_targets()
box.connect("drag-data-get", on_drag_data_get)
window.add(box)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
