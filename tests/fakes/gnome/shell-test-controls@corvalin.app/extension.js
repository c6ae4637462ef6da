/* What a person does in GNOME Shell's panel, for the tests' private
 * session only (tests/fakes/gnome installs it; the product never does):
 *
 *   StopScreenSharing() -> u   what a click on the panel's screen-sharing
 *                              indicator runs: every remote-access handle the
 *                              indicator shows is stopped. Answers how many
 *                              there were.
 */
const { Gio } = imports.gi;
const Main = imports.ui.main;

const BUS_NAME = 'app.corvalin.test.ShellControls';
const OBJECT_PATH = '/app/corvalin/test/ShellControls';
const IFACE = `<node><interface name="app.corvalin.test.ShellControls">
  <method name="StopScreenSharing"><arg type="u" direction="out" name="stopped"/></method>
</interface></node>`;

class ShellControls {
    StopScreenSharing() {
        const indicator = Main.panel.statusArea.screenSharing;
        if (!indicator)
            return 0;
        const count = indicator._handles.size;
        // The indicator's own click handler (vfunc_event) calls this.
        indicator._stopSharing();
        return count;
    }
}

class Extension {
    enable() {
        this._object = Gio.DBusExportedObject.wrapJSObject(IFACE, new ShellControls());
        this._object.export(Gio.DBus.session, OBJECT_PATH);
        this._name = Gio.bus_own_name_on_connection(Gio.DBus.session, BUS_NAME,
            Gio.BusNameOwnerFlags.NONE, null, null);
    }

    disable() {
        Gio.bus_unown_name(this._name);
        this._object.unexport();
        this._object = null;
    }
}

function init() {
    return new Extension();
}
