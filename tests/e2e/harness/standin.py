"""A stand-in GTK window (optionally with a WebKit view) for the harness's own
tests: it lets them check the X11 helpers and the page-report machinery
without the application under test.

    /usr/bin/python3 standin.py --title T [--size WxH] [--min WxH] [--url U]
                                [--document-start-script FILE]
"""
import argparse
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402


def size(text):
    w, h = text.lower().split("x")
    return int(w), int(h)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--title", required=True)
    ap.add_argument("--size", type=size, default=(800, 600))
    ap.add_argument("--min", type=size)
    ap.add_argument("--url")
    ap.add_argument("--document-start-script")
    a = ap.parse_args()

    win = Gtk.Window(title=a.title)
    win.set_default_size(*a.size)
    if a.min:
        hints = Gdk.Geometry()
        hints.min_width, hints.min_height = a.min
        win.set_geometry_hints(None, hints, Gdk.WindowHints.MIN_SIZE)
    if a.url:
        gi.require_version("WebKit2", "4.1")
        from gi.repository import WebKit2
        ucm = WebKit2.UserContentManager()
        if a.document_start_script:
            with open(a.document_start_script) as f:
                ucm.add_script(WebKit2.UserScript(
                    f.read(), WebKit2.UserContentInjectedFrames.TOP_FRAME,
                    WebKit2.UserScriptInjectionTime.START, None, None))
        view = WebKit2.WebView.new_with_user_content_manager(ucm)
        view.load_uri(a.url)
        win.add(view)
    else:
        win.add(Gtk.Label(label=a.title))

    def on_delete(*_):
        print("close requested", flush=True)
        return False
    win.connect("delete-event", on_delete)
    win.connect("destroy", Gtk.main_quit)
    win.show_all()
    print("shown", flush=True)
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
