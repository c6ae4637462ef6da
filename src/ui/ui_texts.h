#pragma once

#include <QString>

#include "platform/desktop_extension.h"

namespace corvalin::ui {

// Every text the panel, the pairing code view, the dialogs and the tray show,
// in one place and through Qt's translation lookup (context "Corvalin"), so a
// translation is one .ts file. Only fixed words live here; values are filled
// in by the callers through the placeholders.
namespace texts {

// Window, tray and footer.
QString appName();                      // "Corvalin Host"
QString trayDescription(bool sharing);  // "Corvalin Host, sharing" / "Corvalin Host"
QString sharingSummary(int devices);    // "Not sharing" / "Sharing with 1 device" / "Sharing with {n} devices"
QString showPanel();                    // "Show Corvalin Host" (the tray menu)
QString disconnectAll();
QString quit();

// Status block.
QString mirroringTo(const QString& names);  // "Mirroring to {names}"
QString notSharing();
QString sharingBadge();
QString statusLabel();
QString keyLabel();
QString waylandNotice();

// Sections.
QString pairingHeader();
QString pairNewDevice();
QString pairingFooter();
QString pairedHeader();
QString connectedHeader();
QString none();
QString securityHeader();
QString advertiseSwitch();
QString askSwitch();
QString publicSwitch();
QString resetKey();
QString securityFooter();
QString pictureHeader();
QString sharperSwitch();
QString sharperUnavailableFooter(const QString& reason);
QString sharperFooter();
QString permissionsHeader();
QString addressesHeader(int port);
QString addressesFooter(bool visibleNearby);

// Rows.
QString pairedDetail(const QString& key, const QString& date);
QString pairedDetailSeen(const QString& key, const QString& date, const QString& relative);
QString remove();
QString removeTitle(const QString& name);
QString removeMessage();
QString browsingApps();
QString disconnect();
QString claimedName(const QString& name);  // "Calls itself “{name}”"

// Permissions, as this platform has them: the X server's extensions, or on
// GNOME on Wayland what Mutter offers.
QString screenCaptureTitle();
QString screenCaptureDetail(bool gnome);
QString screenCaptureFix(bool gnome);
QString inputTitle();
QString inputDetail(bool gnome);
QString inputFix(bool gnome);
QString extensionTitle();
QString extensionDetail(const QString& id);
QString extensionFix(DesktopExtension::State state, const QString& id);
QString localNetworkTitle();
QString localNetworkDetail();
QString localNetworkFix();

// Pairing code view.
QString pairingCodeLabel();
QString validFor(int seconds);  // "Valid for {n} s · works once"
QString copyLink();
QString linkCopied();
QString copyLinkHelp();
QString cancel();

// Questions.
QString dontAllow();
QString quitTitle();    // "Quit Corvalin Host?"
QString quitMessage();  // devices connected now are disconnected
QString quitButton();   // "Quit"

// Relative times ("last used {relative}").
QString justNow();
QString minutesAgo(int n);
QString hoursAgo(int n);
QString daysAgo(int n);
QString weeksAgo(int n);
QString monthsAgo(int n);
QString yearsAgo(int n);

}  // namespace texts
}  // namespace corvalin::ui
