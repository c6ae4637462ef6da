#include "ui/ui_texts.h"

#include <QCoreApplication>

namespace corvalin::ui::texts {

// Each text is spelled out as QCoreApplication::translate("Corvalin", …) so
// that lupdate finds every one under one context.

QString appName() {
  return QCoreApplication::translate("Corvalin", "Corvalin Host");
}
QString trayDescription(bool sharing) {
  return sharing ? QCoreApplication::translate("Corvalin", "Corvalin Host, sharing")
                 : QCoreApplication::translate("Corvalin", "Corvalin Host");
}
QString sharingSummary(int devices) {
  if (devices <= 0) return QCoreApplication::translate("Corvalin", "Not sharing");
  if (devices == 1) return QCoreApplication::translate("Corvalin", "Sharing with 1 device");
  return QCoreApplication::translate("Corvalin", "Sharing with %n devices", nullptr, devices);
}
QString showPanel() {
  return QCoreApplication::translate("Corvalin", "Show Corvalin Host");
}
QString disconnectAll() {
  return QCoreApplication::translate("Corvalin", "Disconnect All");
}
QString quit() {
  return QCoreApplication::translate("Corvalin", "Quit Corvalin Host");
}

QString mirroringTo(const QString& names) {
  return QCoreApplication::translate("Corvalin", "Mirroring to %1").arg(names);
}
QString notSharing() {
  return QCoreApplication::translate("Corvalin", "Not sharing");
}
QString sharingBadge() {
  return QCoreApplication::translate("Corvalin", "Sharing");
}
QString statusLabel() {
  return QCoreApplication::translate("Corvalin", "Status");
}
QString keyLabel() {
  return QCoreApplication::translate("Corvalin", "This computer's key");
}
QString waylandNotice() {
  return QCoreApplication::translate(
      "Corvalin",
      "This is a Wayland session. Only X11 sessions are supported yet: log in with an X11 session "
      "(\u201cXorg\u201d on the login screen) to stream windows.");
}

QString pairingHeader() {
  return QCoreApplication::translate("Corvalin", "Pairing");
}
QString pairNewDevice() {
  return QCoreApplication::translate("Corvalin", "Pair New Device\u2026");
}
QString pairingFooter() {
  return QCoreApplication::translate(
      "Corvalin",
      "Scan the code with the phone or tablet camera. You confirm every new device on this computer. "
      "Devices that aren't paired can't connect at all.");
}
QString pairedHeader() {
  return QCoreApplication::translate("Corvalin", "Paired devices");
}
QString connectedHeader() {
  return QCoreApplication::translate("Corvalin", "Connected now");
}
QString none() {
  return QCoreApplication::translate("Corvalin", "None");
}
QString securityHeader() {
  return QCoreApplication::translate("Corvalin", "Security");
}
QString advertiseSwitch() {
  return QCoreApplication::translate("Corvalin", "Visible to nearby devices (nearby discovery, Avahi)");
}
QString askSwitch() {
  return QCoreApplication::translate("Corvalin", "Ask on this computer before every connection");
}
QString publicSwitch() {
  return QCoreApplication::translate("Corvalin", "Allow connections from public internet addresses");
}
QString resetKey() {
  return QCoreApplication::translate("Corvalin", "Reset This Computer's Key\u2026");
}
QString securityFooter() {
  return QCoreApplication::translate(
      "Corvalin",
      "Hidden by default: this computer doesn't announce itself, and paired devices connect by address. "
      "Only home networks, VPNs and Tailscale can connect unless public addresses are allowed. "
      "Resetting the key removes every paired device.");
}
QString pictureHeader() {
  return QCoreApplication::translate("Corvalin", "Picture");
}
QString sharperSwitch() {
  return QCoreApplication::translate("Corvalin", "Sharper windows on 1x displays");
}
QString sharperUnavailableFooter(const QString& reason) {
  return QCoreApplication::translate(
             "Corvalin", "Not available on this computer (%1). Windows stream at their display's resolution.")
      .arg(reason);
}
QString sharperFooter() {
  return QCoreApplication::translate(
      "Corvalin",
      "On a 1x display a window has one pixel per point, so zooming in on a device looks soft. With this on, "
      "the streamed window moves to an invisible 2x display while it streams (4\u00d7 the detail) and goes "
      "back afterwards. If that display can't be made, streaming carries on at normal sharpness.");
}
QString permissionsHeader() {
  return QCoreApplication::translate("Corvalin", "Permissions");
}
QString addressesHeader(int port) {
  return QCoreApplication::translate("Corvalin", "Addresses (UDP port %1)").arg(port);
}
QString addressesFooter(bool visibleNearby) {
  // Hidden, nothing finds this computer by itself: devices use the addresses
  // they were paired with.
  return visibleNearby ? QCoreApplication::translate(
                             "Corvalin",
                             "Paired devices find this computer on the same network automatically. From outside, "
                             "use Tailscale: its 100.x address is included in the pairing code.")
                       : QCoreApplication::translate(
                             "Corvalin",
                             "Paired devices connect to the addresses in their pairing code. From outside, use "
                             "Tailscale: its 100.x address is included in the pairing code.");
}

QString pairedDetail(const QString& key, const QString& date) {
  return QCoreApplication::translate("Corvalin", "Key %1 \u00b7 paired %2").arg(key, date);
}
QString pairedDetailSeen(const QString& key, const QString& date, const QString& relative) {
  return QCoreApplication::translate("Corvalin", "Key %1 \u00b7 paired %2 \u00b7 last used %3")
      .arg(key, date, relative);
}
QString remove() {
  return QCoreApplication::translate("Corvalin", "Remove");
}
QString removeTitle(const QString& name) {
  return QCoreApplication::translate("Corvalin", "Remove \u201c%1\u201d?").arg(name);
}
QString removeMessage() {
  return QCoreApplication::translate("Corvalin",
                                     "It is disconnected and can't connect again until it is paired again.");
}
QString browsingApps() {
  return QCoreApplication::translate("Corvalin", "Browsing apps");
}
QString disconnect() {
  return QCoreApplication::translate("Corvalin", "Disconnect");
}
QString claimedName(const QString& name) {
  return QCoreApplication::translate("Corvalin", "Calls itself \u201c%1\u201d").arg(name);
}

QString screenCaptureTitle() {
  return QCoreApplication::translate("Corvalin", "Screen capture");
}
QString screenCaptureDetail(bool gnome) {
  return gnome ? QCoreApplication::translate("Corvalin", "To stream app windows (GNOME: Mutter's screen casting)")
               : QCoreApplication::translate("Corvalin", "To stream app windows (X server: Composite, SHM and Damage)");
}
QString screenCaptureFix(bool gnome) {
  return gnome ? QCoreApplication::translate("Corvalin",
                                             "GNOME's screen casting doesn't answer: check that PipeWire runs and the "
                                             "GNOME Shell extension is enabled, then log out and in once.")
               : QCoreApplication::translate(
                     "Corvalin", "This X server lacks Composite, SHM or Damage: run Corvalin Host in an Xorg session.");
}
QString inputTitle() {
  return QCoreApplication::translate("Corvalin", "Input");
}
QString inputDetail(bool gnome) {
  return gnome ? QCoreApplication::translate("Corvalin",
                                             "To click, type and resize windows (GNOME: Mutter's remote desktop)")
               : QCoreApplication::translate("Corvalin", "To click, type and resize windows (X server: XTEST)");
}
QString inputFix(bool gnome) {
  return gnome ? QCoreApplication::translate("Corvalin", "GNOME's remote desktop doesn't answer: log out and in once.")
               : QCoreApplication::translate("Corvalin",
                                             "This X server lacks XTEST: run Corvalin Host in an Xorg session.");
}
QString extensionTitle() {
  return QCoreApplication::translate("Corvalin", "GNOME Shell extension");
}
QString extensionDetail(const QString& id) {
  return QCoreApplication::translate("Corvalin", "To list, show and control single windows (%1)").arg(id);
}
QString extensionFix(DesktopExtension::State state, const QString& id) {
  switch (state) {
    case DesktopExtension::State::missing:
      return QCoreApplication::translate(
          "Corvalin", "Not installed: install the Corvalin Host package again, then log out and in once.");
    case DesktopExtension::State::disabled:
      return QCoreApplication::translate("Corvalin",
                                         "Turned off: run gnome-extensions enable %1, then log out and in once.")
          .arg(id);
    case DesktopExtension::State::notLoaded:
      return QCoreApplication::translate(
          "Corvalin", "Enabled, not yet loaded: log out and in once (GNOME Shell loads extensions when it starts).");
    case DesktopExtension::State::running:
      break;
  }
  return QString();
}
QString localNetworkTitle() {
  return QCoreApplication::translate("Corvalin", "Local network");
}
QString localNetworkDetail() {
  return QCoreApplication::translate("Corvalin",
                                     "To answer your devices on the home network (nearby discovery, Avahi)");
}
QString localNetworkFix() {
  return QCoreApplication::translate("Corvalin", "Start the Avahi service: sudo systemctl enable --now avahi-daemon");
}

QString pairingCodeLabel() {
  return QCoreApplication::translate("Corvalin", "Pairing code");
}
QString validFor(int seconds) {
  return QCoreApplication::translate("Corvalin", "Valid for %1 s \u00b7 works once").arg(seconds);
}
QString copyLink() {
  return QCoreApplication::translate("Corvalin", "Copy Link");
}
QString copyLinkHelp() {
  return QCoreApplication::translate(
      "Corvalin", "For the Corvalin app on this computer. The link is a one-time secret: don't send it to anyone.");
}
QString linkCopied() {
  return QCoreApplication::translate("Corvalin", "Link Copied");
}
QString cancel() {
  return QCoreApplication::translate("Corvalin", "Cancel");
}

QString dontAllow() {
  return QCoreApplication::translate("Corvalin", "Don't Allow");
}
QString quitTitle() {
  return QCoreApplication::translate("Corvalin", "Quit Corvalin Host?");
}
QString quitMessage() {
  return QCoreApplication::translate(
      "Corvalin", "Devices connected now will be disconnected, and no device can connect until you start it again.");
}
QString quitButton() {
  return QCoreApplication::translate("Corvalin", "Quit");
}

QString justNow() {
  return QCoreApplication::translate("Corvalin", "just now");
}
QString minutesAgo(int n) {
  return n == 1 ? QCoreApplication::translate("Corvalin", "1 minute ago")
                : QCoreApplication::translate("Corvalin", "%n minutes ago", nullptr, n);
}
QString hoursAgo(int n) {
  return n == 1 ? QCoreApplication::translate("Corvalin", "1 hour ago")
                : QCoreApplication::translate("Corvalin", "%n hours ago", nullptr, n);
}
QString daysAgo(int n) {
  return n == 1 ? QCoreApplication::translate("Corvalin", "yesterday")
                : QCoreApplication::translate("Corvalin", "%n days ago", nullptr, n);
}
QString weeksAgo(int n) {
  return n == 1 ? QCoreApplication::translate("Corvalin", "last week")
                : QCoreApplication::translate("Corvalin", "%n weeks ago", nullptr, n);
}
QString monthsAgo(int n) {
  return n == 1 ? QCoreApplication::translate("Corvalin", "last month")
                : QCoreApplication::translate("Corvalin", "%n months ago", nullptr, n);
}
QString yearsAgo(int n) {
  return n == 1 ? QCoreApplication::translate("Corvalin", "last year")
                : QCoreApplication::translate("Corvalin", "%n years ago", nullptr, n);
}

}  // namespace corvalin::ui::texts
