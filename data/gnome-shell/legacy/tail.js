function init() {
    return new WindowControl();
}
