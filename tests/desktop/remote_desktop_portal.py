#!/usr/bin/python3
# A stand-in for the desktop portal's remote desktop (org.freedesktop.portal.RemoteDesktop,
# version 2) on the test's session bus: the permission is granted as a user would the first time
# and kept by restore token; the keyboard's keysyms are pressed on the X server $OUTER_DISPLAY
# (where a nested compositor reads them as its keyboard's, as a real portal hands them to its
# compositor). Appends what it was asked to the log file $1:
#   select <restore token or -> persist=<mode>   start asked|restored   key <keysym hex> down|up
# and writes "ready" to its standard output once it owns the name.
import os
import subprocess
import sys

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

log_path = sys.argv[1]
outer = os.environ["OUTER_DISPLAY"]

XML = """
<node>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SelectDevices"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="Start"><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="NotifyKeyboardKeysym"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="in"/></method>
    <method name="NotifyKeyboardKeycode"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="in"/></method>
    <property name="AvailableDeviceTypes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
  </interface>
</node>"""
node = Gio.DBusNodeInfo.new_for_xml(XML)
remote_info, session_info = node.interfaces

issued = set()  # restore tokens given and not used yet
sessions = {}  # path -> {"restored": bool, "started": bool}
counter = [0]


def log(line):
    with open(log_path, "a") as f:
        f.write(line + "\n")


def respond(bus, sender, token, results):
    path = "/org/freedesktop/portal/desktop/request/{}/{}".format(sender[1:].replace(".", "_"), token)

    def emit():
        bus.emit_signal(sender, path, "org.freedesktop.portal.Request", "Response",
                        GLib.Variant("(ua{sv})", (0, results)))
        return False

    GLib.idle_add(emit)
    return path


def keysym_name(sym):
    return "0x%x" % sym


def on_call(bus, sender, path, iface, method, params, invocation):
    if iface == "org.freedesktop.portal.Session":
        sessions.pop(path, None)
        bus.unregister_object(registered.pop(path))
        log("close")
        invocation.return_value(None)
        return
    args = params.unpack()
    if method == "CreateSession":
        opts = args[0]
        session = "/org/freedesktop/portal/desktop/session/{}/{}".format(
            sender[1:].replace(".", "_"), opts.get("session_handle_token", "s"))
        sessions[session] = {"restored": False}
        registered[session] = bus.register_object(session, session_info, on_call, None, None)
        req = respond(bus, sender, opts["handle_token"], {"session_handle": GLib.Variant("s", session)})
        invocation.return_value(GLib.Variant("(o)", (req,)))
    elif method == "SelectDevices":
        session, opts = args
        token = opts.get("restore_token")
        log("select {} persist={}".format(token or "-", opts.get("persist_mode", 0)))
        if token in issued:
            issued.discard(token)
            sessions[session]["restored"] = True
        req = respond(bus, sender, opts["handle_token"], {})
        invocation.return_value(GLib.Variant("(o)", (req,)))
    elif method == "Start":
        session, _parent, opts = args
        # Without a token the user would be asked: this one says yes.
        log("start " + ("restored" if sessions[session]["restored"] else "asked"))
        counter[0] += 1
        token = "ostl-test-token-{}".format(counter[0])
        issued.add(token)
        req = respond(bus, sender, opts["handle_token"],
                      {"devices": GLib.Variant("u", 1), "restore_token": GLib.Variant("s", token)})
        invocation.return_value(GLib.Variant("(o)", (req,)))
    elif method == "NotifyKeyboardKeysym":
        session, _opts, sym, state = args
        if session not in sessions:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.AccessDenied", "no such session")
            return
        log("key {:x} {}".format(sym, "down" if state else "up"))
        subprocess.run(["xdotool", "keydown" if state else "keyup", keysym_name(sym)],
                       env=dict(os.environ, DISPLAY=outer), check=False)
        invocation.return_value(None)
    else:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.NotSupported", method)


def get_property(bus, sender, path, iface, name):
    return GLib.Variant("u", 1 if name == "AvailableDeviceTypes" else 2)


registered = {}


def on_bus(bus, name):
    registered["portal"] = bus.register_object("/org/freedesktop/portal/desktop", remote_info, on_call, get_property,
                                               None)


def on_name(bus, name):
    print("ready", flush=True)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE, on_bus, on_name,
                 lambda *a: sys.exit("the portal's name is taken"))
GLib.MainLoop().run()
