#include "ui/ui_texts.h"

#include <QCoreApplication>

namespace corvalin::ui::texts {

QString tr(const char* source) {
  return QCoreApplication::translate("Corvalin", source);
}
QString trCount(const char* source, int count) {
  return QCoreApplication::translate("Corvalin", source, nullptr, count);
}

QString appName() {
  return tr("Corvalin Host");
}
QString trayDescription(bool sharing) {
  return sharing ? tr("Corvalin Host, sharing") : tr("Corvalin Host");
}
QString sharingSummary(int devices) {
  if (devices <= 0) return tr("Not sharing");
  if (devices == 1) return tr("Sharing with 1 device");
  return trCount("Sharing with %n devices", devices);
}
QString disconnectAll() {
  return tr("Disconnect All");
}
QString quit() {
  return tr("Quit Corvalin Host");
}

QString mirroringTo(const QString& names) {
  return tr("Mirroring to %1").arg(names);
}
QString notSharing() {
  return tr("Not sharing");
}
QString sharingBadge() {
  return tr("Sharing");
}
QString statusLabel() {
  return tr("Status");
}
QString keyLabel() {
  return tr("This computer's key");
}
QString waylandNotice() {
  return tr(
      "This is a Wayland session. Only X11 sessions are supported yet: log in with an X11 session "
      "(\u201cXorg\u201d on the login screen) to stream windows.");
}

QString pairingHeader() {
  return tr("Pairing");
}
QString pairNewDevice() {
  return tr("Pair New Device\u2026");
}
QString pairingFooter() {
  return tr(
      "Scan the code with the phone or tablet camera. You confirm every new device on this computer. "
      "Devices that aren't paired can't connect at all.");
}
QString pairedHeader() {
  return tr("Paired devices");
}
QString connectedHeader() {
  return tr("Connected now");
}
QString none() {
  return tr("None");
}
QString securityHeader() {
  return tr("Security");
}
QString advertiseSwitch() {
  return tr("Visible to nearby devices (nearby discovery, Avahi)");
}
QString askSwitch() {
  return tr("Ask on this computer before every connection");
}
QString publicSwitch() {
  return tr("Allow connections from public internet addresses");
}
QString resetKey() {
  return tr("Reset This Computer's Key\u2026");
}
QString securityFooter() {
  return tr(
      "Hidden by default: this computer doesn't announce itself, and paired devices connect by address. "
      "Only home networks, VPNs and Tailscale can connect unless public addresses are allowed. "
      "Resetting the key removes every paired device.");
}
QString pictureHeader() {
  return tr("Picture");
}
QString sharperSwitch() {
  return tr("Sharper windows on 1x displays");
}
QString sharperUnavailableFooter(const QString& reason) {
  return tr("Not available on this computer (%1). Windows stream at their display's resolution.").arg(reason);
}
QString sharperFooter() {
  return tr(
      "On a 1x display a window has one pixel per point, so zooming in on a device looks soft. With this on, "
      "the streamed window moves to an invisible 2x display while it streams (4\u00d7 the detail) and goes "
      "back afterwards. If that display can't be made, streaming carries on at normal sharpness.");
}
QString permissionsHeader() {
  return tr("Permissions");
}
QString addressesHeader(int port) {
  return tr("Addresses (UDP port %1)").arg(port);
}
QString addressesFooter() {
  return tr(
      "Paired devices find this computer on the same network automatically. From outside, use Tailscale: "
      "its 100.x address is included in the pairing code.");
}

QString pairedDetail(const QString& key, const QString& date) {
  return tr("Key %1 \u00b7 paired %2").arg(key, date);
}
QString pairedDetailSeen(const QString& key, const QString& date, const QString& relative) {
  return tr("Key %1 \u00b7 paired %2 \u00b7 last used %3").arg(key, date, relative);
}
QString remove() {
  return tr("Remove");
}
QString removeTitle(const QString& name) {
  return tr("Remove \u201c%1\u201d?").arg(name);
}
QString removeMessage() {
  return tr("It is disconnected and can't connect again until it is paired again.");
}
QString browsingApps() {
  return tr("Browsing apps");
}
QString disconnect() {
  return tr("Disconnect");
}

QString screenCaptureTitle() {
  return tr("Screen capture");
}
QString screenCaptureDetail() {
  return tr("To stream app windows (X server: Composite, SHM and Damage)");
}
QString screenCaptureFix() {
  return tr("This X server lacks Composite, SHM or Damage: run Corvalin Host in an Xorg session.");
}
QString inputTitle() {
  return tr("Input");
}
QString inputDetail() {
  return tr("To click, type and resize windows (X server: XTEST)");
}
QString inputFix() {
  return tr("This X server lacks XTEST: run Corvalin Host in an Xorg session.");
}
QString localNetworkTitle() {
  return tr("Local network");
}
QString localNetworkDetail() {
  return tr("To answer your devices on the home network (nearby discovery, Avahi)");
}
QString localNetworkFix() {
  return tr("Start the Avahi service: systemctl enable --now avahi-daemon");
}

QString pairingCodeLabel() {
  return tr("Pairing code");
}
QString validFor(int seconds) {
  return tr("Valid for %1 s \u00b7 works once").arg(seconds);
}
QString copyLink() {
  return tr("Copy Link");
}
QString copyLinkHelp() {
  return tr("For the Corvalin app on this computer. The link is a one-time secret: don't send it to anyone.");
}
QString cancel() {
  return tr("Cancel");
}

QString dontAllow() {
  return tr("Don't Allow");
}

QString justNow() {
  return tr("just now");
}
QString minutesAgo(int n) {
  return n == 1 ? tr("1 minute ago") : trCount("%n minutes ago", n);
}
QString hoursAgo(int n) {
  return n == 1 ? tr("1 hour ago") : trCount("%n hours ago", n);
}
QString daysAgo(int n) {
  return n == 1 ? tr("yesterday") : trCount("%n days ago", n);
}

}  // namespace corvalin::ui::texts
