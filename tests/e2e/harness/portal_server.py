"""A stand-in for the desktop's settings portal on a private session bus.

Run as its own process (GLib main loop): owns org.freedesktop.portal.Desktop
and answers org.freedesktop.portal.Settings (ReadAll, Read, ReadOne) with
one setting, the freedesktop appearance "color-scheme" (0 no preference,
1 prefer dark, 2 prefer light). Prints "ready" once the name is owned. A test
plays the person switching the desktop between light and dark through
CONTROL_INTERFACE.SetColorScheme(u) at CONTROL_PATH: the portal then emits
SettingChanged as a desktop's portal would.

    /usr/bin/python3 portal_server.py COLOR_SCHEME
"""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SETTINGS = "org.freedesktop.portal.Settings"
NAMESPACE = "org.freedesktop.appearance"
KEY = "color-scheme"
CONTROL_PATH = "/org/nilo/e2e/Portal"
CONTROL_INTERFACE = "org.nilo.e2e.PortalControl"
INTROSPECTION = f"""
<node>
  <interface name="{SETTINGS}">
    <method name="ReadAll"><arg name="namespaces" type="as" direction="in"/>
      <arg name="value" type="a{{sa{{sv}}}}" direction="out"/></method>
    <method name="Read"><arg name="namespace" type="s" direction="in"/><arg name="key" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/></method>
    <method name="ReadOne"><arg name="namespace" type="s" direction="in"/><arg name="key" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/></method>
    <signal name="SettingChanged"><arg name="namespace" type="s"/><arg name="key" type="s"/>
      <arg name="value" type="v"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""
CONTROL = f"""
<node>
  <interface name="{CONTROL_INTERFACE}">
    <method name="SetColorScheme"><arg name="value" type="u" direction="in"/></method>
  </interface>
</node>
"""


class Portal:
    def __init__(self, color_scheme):
        self.color_scheme = color_scheme
        self.node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)
        self.control = Gio.DBusNodeInfo.new_for_xml(CONTROL)

    def value(self):
        return GLib.Variant("u", self.color_scheme)

    def on_call(self, conn, sender, path, iface, method, params, invocation):
        args = params.unpack()
        if method == "ReadAll":
            (namespaces,) = args
            wanted = not namespaces or any(n == NAMESPACE or (n.endswith("*") and NAMESPACE.startswith(n[:-1]))
                                           for n in namespaces)
            found = {NAMESPACE: {KEY: self.value()}} if wanted else {}
            invocation.return_value(GLib.Variant("(a{sa{sv}})", (found,)))
            return
        namespace, key = args
        if (namespace, key) != (NAMESPACE, KEY):
            invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "Requested setting not found")
        elif method == "ReadOne":
            invocation.return_value(GLib.Variant("(v)", (self.value(),)))
        else:  # Read, the older call, wraps the value once more
            invocation.return_value(GLib.Variant("(v)", (GLib.Variant("v", self.value()),)))

    def on_property(self, conn, sender, path, iface, name):
        return GLib.Variant("u", 2) if name == "version" else None

    def on_control(self, conn, sender, path, iface, method, params, invocation):
        (self.color_scheme,) = params.unpack()
        conn.emit_signal(None, PATH, SETTINGS, "SettingChanged",
                         GLib.Variant("(ssv)", (NAMESPACE, KEY, self.value())))
        invocation.return_value(None)

    def on_bus(self, conn, name):
        conn.register_object(PATH, self.node.interfaces[0], self.on_call, self.on_property, None)
        conn.register_object(CONTROL_PATH, self.control.interfaces[0], self.on_control, None, None)

    def on_name(self, conn, name):
        print("ready", flush=True)

    def on_lost(self, conn, name):
        print(f"could not own {NAME}", file=sys.stderr, flush=True)
        sys.exit(2)


def main():
    portal = Portal(int(sys.argv[1]))
    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                     portal.on_bus, portal.on_name, portal.on_lost)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
