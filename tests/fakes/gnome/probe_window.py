#!/usr/bin/python3
# A GTK 3 window for the GNOME tests: known pixels (the drawing area's left
# half red, its right half blue, under a text entry) and a log on stdout of
# what reaches it, in surface coordinates (the client's whole surface, what
# GNOME Shell calls the buffer rectangle):
#   READY
#   BUTTON press|release <button> <x> <y>
#   SCROLL <dx> <dy>            smooth deltas, or ±1 for wheel clicks
#   KEY <keyval name> <modifier state>      (a press; KEYUP for a release)
#   TEXT <entry text, escaped as Python's repr>   when the entry is activated
#   FOCUS                       the window took the keyboard focus
# Wayland unless GDK_BACKEND=x11. The program name is the window's class.
import argparse
import sys

import gi
gi.require_version('Gtk', '3.0')
gi.require_version('Gdk', '3.0')
from gi.repository import GLib, Gdk, Gtk  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument('--name', default='corvalin-gnome-probe')
parser.add_argument('--title', default='Corvalin probe')
parser.add_argument('--size', default='640x480')
args = parser.parse_args()
width, height = (int(v) for v in args.size.split('x'))

GLib.set_prgname(args.name)


def out(*words):
    print(*words, flush=True)


window = Gtk.Window(title=args.title)
window.set_default_size(width, height)
window.connect('destroy', Gtk.main_quit)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
window.add(box)
entry = Gtk.Entry()
entry.connect('activate', lambda e: out('TEXT', repr(e.get_text() + '\n')))
box.pack_start(entry, False, False, 0)
area = Gtk.DrawingArea()
area.set_size_request(100, 100)
area.add_events(Gdk.EventMask.BUTTON_PRESS_MASK | Gdk.EventMask.BUTTON_RELEASE_MASK |
                Gdk.EventMask.SCROLL_MASK | Gdk.EventMask.SMOOTH_SCROLL_MASK)
box.pack_start(area, True, True, 0)


def draw(widget, cr):
    w = widget.get_allocated_width()
    h = widget.get_allocated_height()
    cr.set_source_rgb(1, 0, 0)
    cr.rectangle(0, 0, w // 2, h)
    cr.fill()
    cr.set_source_rgb(0, 0, 1)
    cr.rectangle(w // 2, 0, w - w // 2, h)
    cr.fill()
    return False


area.connect('draw', draw)


def surface_point(widget, x, y):
    tx, ty = widget.translate_coordinates(window, int(round(x)), int(round(y)))
    return tx, ty


def on_button(widget, event):
    if event.type not in (Gdk.EventType.BUTTON_PRESS, Gdk.EventType.BUTTON_RELEASE):
        return False
    kind = 'press' if event.type == Gdk.EventType.BUTTON_PRESS else 'release'
    x, y = surface_point(widget, event.x, event.y)
    out('BUTTON', kind, event.button, x, y)
    return False


area.connect('button-press-event', on_button)
area.connect('button-release-event', on_button)


def on_scroll(widget, event):
    if event.direction == Gdk.ScrollDirection.SMOOTH:
        _, dx, dy = event.get_scroll_deltas()
    else:
        dx = {Gdk.ScrollDirection.LEFT: -1, Gdk.ScrollDirection.RIGHT: 1}.get(event.direction, 0)
        dy = {Gdk.ScrollDirection.UP: -1, Gdk.ScrollDirection.DOWN: 1}.get(event.direction, 0)
    out('SCROLL', '%.3f' % dx, '%.3f' % dy)
    return False


area.connect('scroll-event', on_scroll)


def on_key(widget, event):
    state = event.state & (Gdk.ModifierType.SHIFT_MASK | Gdk.ModifierType.CONTROL_MASK |
                           Gdk.ModifierType.MOD1_MASK)
    kind = 'KEY' if event.type == Gdk.EventType.KEY_PRESS else 'KEYUP'
    out(kind, Gdk.keyval_name(event.keyval), int(state))
    return False


window.connect('key-press-event', on_key)
window.connect('key-release-event', on_key)
window.connect('focus-in-event', lambda w, e: out('FOCUS') and False)
window.show_all()
entry.grab_focus()
GLib.idle_add(lambda: out('READY') and False)
sys.exit(Gtk.main())
