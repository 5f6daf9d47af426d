"""A stand-in for the desktop's notification server on a private session bus.

Run as its own process (GLib main loop): owns org.freedesktop.Notifications,
answers Notify, GetCapabilities, GetServerInformation and CloseNotification,
and appends one JSON line per call to the record file. Prints "ready" once
the name is owned. A test plays the person clicking a notification's button
through CONTROL_INTERFACE.InvokeAction(id, action key) at CONTROL_PATH: the
server then emits ActionInvoked as a desktop's server would.

    /usr/bin/python3 notify_server.py RECORD_FILE
"""
import json
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
CONTROL_PATH = "/org/nilo/e2e/Notifications"
CONTROL_INTERFACE = "org.nilo.e2e.NotificationControl"
CONTROL = f"""
<node>
  <interface name="{CONTROL_INTERFACE}">
    <method name="InvokeAction"><arg name="id" type="u" direction="in"/><arg name="key" type="s" direction="in"/></method>
  </interface>
</node>
"""
INTROSPECTION = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg name="app_name" type="s" direction="in"/>
      <arg name="replaces_id" type="u" direction="in"/>
      <arg name="app_icon" type="s" direction="in"/>
      <arg name="summary" type="s" direction="in"/>
      <arg name="body" type="s" direction="in"/>
      <arg name="actions" type="as" direction="in"/>
      <arg name="hints" type="a{sv}" direction="in"/>
      <arg name="expire_timeout" type="i" direction="in"/>
      <arg name="id" type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg name="id" type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg name="name" type="s" direction="out"/>
      <arg name="vendor" type="s" direction="out"/>
      <arg name="version" type="s" direction="out"/>
      <arg name="spec_version" type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg name="id" type="u"/><arg name="reason" type="u"/></signal>
    <signal name="ActionInvoked"><arg name="id" type="u"/><arg name="action_key" type="s"/></signal>
  </interface>
</node>
"""


def _plain(value):
    """Hints hold variants; keep what JSON can carry."""
    if isinstance(value, GLib.Variant):
        value = value.unpack()
    if isinstance(value, (bytes, bytearray)):
        return list(value)
    if isinstance(value, dict):
        return {str(k): _plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [_plain(v) for v in value]
    return value


class Server:
    def __init__(self, record_path):
        self.record = open(record_path, "a", buffering=1)
        self.next_id = 1
        self.node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)
        self.control = Gio.DBusNodeInfo.new_for_xml(CONTROL)
        self.connection = None

    def write(self, method, sender, **fields):
        self.record.write(json.dumps({"method": method, "sender": sender, "at": time.time(), **fields}) + "\n")

    def on_call(self, conn, sender, path, iface, method, params, invocation):
        args = params.unpack()
        if method == "GetCapabilities":
            self.write(method, sender)
            invocation.return_value(GLib.Variant("(as)", (["body", "actions", "persistence"],)))
        elif method == "GetServerInformation":
            self.write(method, sender)
            invocation.return_value(GLib.Variant("(ssss)", ("nilo-e2e-notifications", "e2e", "1.0", "1.2")))
        elif method == "Notify":
            app_name, replaces_id, icon, summary, body, actions, hints, timeout = args
            nid = replaces_id if replaces_id else self.next_id
            if not replaces_id:
                self.next_id += 1
            self.write(method, sender, id=nid, app_name=app_name, replaces_id=replaces_id, app_icon=icon,
                       summary=summary, body=body, actions=list(actions), hints=_plain(hints),
                       expire_timeout=timeout)
            invocation.return_value(GLib.Variant("(u)", (nid,)))
        elif method == "CloseNotification":
            (nid,) = args
            self.write(method, sender, id=nid)
            conn.emit_signal(None, PATH, NAME, "NotificationClosed", GLib.Variant("(uu)", (nid, 3)))
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def on_control(self, conn, sender, path, iface, method, params, invocation):
        nid, key = params.unpack()
        self.write("InvokeAction", sender, id=nid, key=key)
        conn.emit_signal(None, PATH, NAME, "ActionInvoked", GLib.Variant("(us)", (nid, key)))
        invocation.return_value(None)

    def on_bus(self, conn, name):
        self.connection = conn
        conn.register_object(PATH, self.node.interfaces[0], self.on_call, None, None)
        conn.register_object(CONTROL_PATH, self.control.interfaces[0], self.on_control, None, None)

    def on_name(self, conn, name):
        print("ready", flush=True)

    def on_lost(self, conn, name):
        print(f"could not own {NAME}", file=sys.stderr, flush=True)
        sys.exit(2)


def main():
    server = Server(sys.argv[1])
    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                     server.on_bus, server.on_name, server.on_lost)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
