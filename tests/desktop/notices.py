#!/usr/bin/python3
# A stand-in notification service on the session bus: owns org.freedesktop.Notifications,
# answers its calls, and appends "<summary>: <body>" of each notice to OUT. Prints "ready" once
# the name is its own.
#   notices.py OUT
import sys

import gi

gi.require_version('Gio', '2.0')
gi.require_version('GLib', '2.0')
from gi.repository import Gio, GLib  # noqa: E402

INTERFACE = '''<node><interface name="org.freedesktop.Notifications">
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
<arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
<arg type="s" direction="out"/><arg type="s" direction="out"/></method>
<method name="CloseNotification"><arg type="u" direction="in"/></method>
</interface></node>'''

out = sys.argv[1]
node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
sent = [0]


def called(_conn, _sender, _path, _interface, method, params, invocation):
    if method == 'Notify':
        sent[0] += 1
        args = params.unpack()
        with open(out, 'a', encoding='utf-8') as f:
            f.write(f'{args[3]}: {args[4]}\n')
        invocation.return_value(GLib.Variant('(u)', (sent[0],)))
    elif method == 'GetCapabilities':
        invocation.return_value(GLib.Variant('(as)', (['body'],)))
    elif method == 'GetServerInformation':
        invocation.return_value(GLib.Variant('(ssss)', ('stand-in', 'ostl', '1', '1.2')))
    else:
        invocation.return_value(None)


def bus_acquired(conn, _name):
    conn.register_object('/org/freedesktop/Notifications', node.interfaces[0], called, None, None)


def name_acquired(_conn, _name):
    print('ready', flush=True)


Gio.bus_own_name(Gio.BusType.SESSION, 'org.freedesktop.Notifications', Gio.BusNameOwnerFlags.NONE, bus_acquired,
                 name_acquired, None)
GLib.MainLoop().run()
