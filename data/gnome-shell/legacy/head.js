/* Corvalin window control, GNOME Shell 43 and 44 (legacy imports). */
const { Gio, GLib, Meta, Shell } = imports.gi;
const Main = imports.ui.main;
