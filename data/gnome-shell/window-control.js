/* Corvalin window control: what both forms of the extension share (legacy
 * imports for GNOME Shell 43 and 44, an ES module for 45 and later; the build
 * puts each form's imports before it and its entry point after it).
 *
 * On Wayland GNOME Shell keeps the window list, window positions, pids and
 * activation to itself; Corvalin Host asks for them here, on the session bus
 * as app.corvalin.WindowControl at /app/corvalin/WindowControl:
 *
 *   List() -> aa{sv}      managed windows, front to back: id (t), pid (i),
 *                         app-id, title, wm-class, wm-instance (s, when known), client-type
 *                         (u: 0 Wayland, 1 X11), frame, buffer and client
 *                         (iiii, stage pixels; client: an X client's own window
 *                         inside the frame GNOME draws), focus, minimized,
 *                         showing, capturable (b)
 *   Activate(t) -> b      unminimize, switch to its workspace, raise, focus
 *   MoveResize(t, iiii) -> b   frame rectangle in stage pixels
 *   SetMinimized(t, b) -> b
 *   Close(t) -> b
 *   Monitors() -> a(iiiiiiiidb)  frame (x, y, width, height), work area (the
 *                         frame without panels, the same four), scale, primary
 *   MoveToMonitor(t, i) -> b   move there and maximize
 *   signal WindowsChanged()    a window came, went, moved, resized or took focus
 *
 * `capturable` is true once the window has a buffer: mutter 43 crashes when
 * asked to record a window that has none yet.
 */

const BUS_NAME = 'app.corvalin.WindowControl';
const OBJECT_PATH = '/app/corvalin/WindowControl';
const IFACE = `<node><interface name="app.corvalin.WindowControl">
  <method name="List"><arg type="aa{sv}" direction="out" name="windows"/></method>
  <method name="Activate"><arg type="t" direction="in" name="id"/><arg type="b" direction="out" name="ok"/></method>
  <method name="MoveResize"><arg type="t" direction="in" name="id"/>
    <arg type="i" direction="in" name="x"/><arg type="i" direction="in" name="y"/>
    <arg type="i" direction="in" name="width"/><arg type="i" direction="in" name="height"/>
    <arg type="b" direction="out" name="ok"/></method>
  <method name="SetMinimized"><arg type="t" direction="in" name="id"/><arg type="b" direction="in" name="minimized"/>
    <arg type="b" direction="out" name="ok"/></method>
  <method name="Close"><arg type="t" direction="in" name="id"/><arg type="b" direction="out" name="ok"/></method>
  <method name="Monitors"><arg type="a(iiiiiiiidb)" direction="out" name="monitors"/></method>
  <method name="MoveToMonitor"><arg type="t" direction="in" name="id"/><arg type="i" direction="in" name="monitor"/>
    <arg type="b" direction="out" name="ok"/></method>
  <signal name="WindowsChanged"/>
</interface></node>`;

const LISTED = [Meta.WindowType.NORMAL, Meta.WindowType.DIALOG, Meta.WindowType.MODAL_DIALOG,
    Meta.WindowType.UTILITY];

function rect(r) {
    return new GLib.Variant('(iiii)', [r.x, r.y, r.width, r.height]);
}

function managedWindows() {
    const windows = global.display.list_all_windows()
        .filter(w => !w.is_override_redirect() && LISTED.includes(w.get_window_type()));
    // Bottom to top, then reversed: front to back.
    return global.display.sort_windows_by_stacking(windows).reverse();
}

function findWindow(id) {
    return global.display.list_all_windows().find(w => w.get_id() === id);
}

class WindowControl {
    constructor() {
        this._impl = Gio.DBusExportedObject.wrapJSObject(IFACE, this);
        this._signals = [];
        this._windowSignals = new Map();
        this._pending = 0;
    }

    List() {
        const tracker = Shell.WindowTracker.get_default();
        const focus = global.display.get_focus_window();
        const active = global.workspace_manager.get_active_workspace();
        return managedWindows().map(w => {
            const app = tracker.get_window_app(w);
            const actor = w.get_compositor_private();
            const texture = actor ? actor.get_texture() : null;
            const out = {
                'id': new GLib.Variant('t', w.get_id()),
                'pid': new GLib.Variant('i', w.get_pid()),
                'client-type': new GLib.Variant('u', w.get_client_type()),
                'frame': rect(w.get_frame_rect()),
                'buffer': rect(w.get_buffer_rect()),
                'client': rect(w.frame_rect_to_client_rect(w.get_frame_rect())),
                'focus': new GLib.Variant('b', w === focus),
                'minimized': new GLib.Variant('b', w.minimized),
                'showing': new GLib.Variant('b', !w.minimized && w.located_on_workspace(active)),
                'capturable': new GLib.Variant('b', !!(texture && texture.get_texture())),
            };
            const text = {'title': w.get_title(), 'wm-class': w.get_wm_class(),
                'wm-instance': w.get_wm_class_instance(),
                'app-id': app && !app.is_window_backed() ? app.get_id() : null};
            for (const key in text) {
                if (text[key])
                    out[key] = new GLib.Variant('s', text[key]);
            }
            return out;
        });
    }

    Activate(id) {
        const w = findWindow(id);
        if (!w)
            return false;
        if (w.minimized)
            w.unminimize();
        Main.activateWindow(w, global.get_current_time());
        return true;
    }

    MoveResize(id, x, y, width, height) {
        const w = findWindow(id);
        if (!w)
            return false;
        if (w.get_maximized())
            w.unmaximize(Meta.MaximizeFlags.BOTH);
        w.move_resize_frame(true, x, y, width, height);
        return true;
    }

    SetMinimized(id, minimized) {
        const w = findWindow(id);
        if (!w)
            return false;
        if (minimized)
            w.minimize();
        else
            w.unminimize();
        return true;
    }

    Close(id) {
        const w = findWindow(id);
        if (!w)
            return false;
        w.delete(global.get_current_time());
        return true;
    }

    Monitors() {
        const out = [];
        const primary = global.display.get_primary_monitor();
        const workspace = global.workspace_manager.get_active_workspace();
        for (let i = 0; i < global.display.get_n_monitors(); i++) {
            const g = global.display.get_monitor_geometry(i);
            const a = workspace.get_work_area_for_monitor(i);
            out.push([g.x, g.y, g.width, g.height, a.x, a.y, a.width, a.height,
                global.display.get_monitor_scale(i), i === primary]);
        }
        return out;
    }

    MoveToMonitor(id, monitor) {
        const w = findWindow(id);
        if (!w || monitor < 0 || monitor >= global.display.get_n_monitors())
            return false;
        w.move_to_monitor(monitor);
        w.maximize(Meta.MaximizeFlags.BOTH);
        return true;
    }

    // Many changes in one main-loop turn (a drag, a window opening) make one signal.
    _changed() {
        if (this._pending)
            return;
        this._pending = GLib.idle_add(GLib.PRIORITY_DEFAULT_IDLE, () => {
            this._pending = 0;
            this._impl.emit_signal('WindowsChanged', null);
            return GLib.SOURCE_REMOVE;
        });
    }

    _watchWindow(w) {
        if (this._windowSignals.has(w))
            return;
        const changed = () => this._changed();
        const ids = ['position-changed', 'size-changed', 'notify::minimized', 'notify::title', 'workspace-changed']
            .map(name => w.connect(name, changed));
        ids.push(w.connect('unmanaged', () => {
            this._unwatchWindow(w);
            changed();
        }));
        this._windowSignals.set(w, ids);
    }

    _unwatchWindow(w) {
        const ids = this._windowSignals.get(w);
        if (!ids)
            return;
        ids.forEach(id => w.disconnect(id));
        this._windowSignals.delete(w);
    }

    enable() {
        this._impl.export(Gio.DBus.session, OBJECT_PATH);
        this._nameId = Gio.bus_own_name_on_connection(Gio.DBus.session, BUS_NAME,
            Gio.BusNameOwnerFlags.NONE, null, null);
        const changed = () => this._changed();
        const display = global.display;
        const workspaces = global.workspace_manager;
        this._signals = [
            [display, display.connect('window-created', (_d, w) => {
                this._watchWindow(w);
                changed();
            })],
            [display, display.connect('notify::focus-window', changed)],
            [display, display.connect('restacked', changed)],
            [workspaces, workspaces.connect('active-workspace-changed', changed)],
        ];
        global.display.list_all_windows().forEach(w => this._watchWindow(w));
    }

    disable() {
        this._signals.forEach(([object, id]) => object.disconnect(id));
        this._signals = [];
        for (const w of [...this._windowSignals.keys()])
            this._unwatchWindow(w);
        if (this._pending)
            GLib.source_remove(this._pending);
        this._pending = 0;
        Gio.bus_unown_name(this._nameId);
        this._impl.unexport();
    }
}
