export default class WindowControlExtension extends Extension {
    enable() {
        this._control = new WindowControl();
        this._control.enable();
    }

    disable() {
        this._control.disable();
        this._control = null;
    }
}
