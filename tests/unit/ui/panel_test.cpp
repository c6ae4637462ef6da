// The panel's view logic: texts, visibility rules, bindings, the pairing code
// view and the secret clipboard, with a fake model and virtual time.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <optional>
#include <thread>

#include "main_queue_task.h"
#include "qt_test_app.h"
#include "security/fingerprint.h"
#include "security/pairing_invite.h"
#include "support/dispatch/main_queue.h"
#include "support/dispatch/runtime.h"
#include "ui/brand_mark.h"
#include "ui/desktop_prompter.h"
#include "ui/pairing_code_view.h"
#include "ui/panel_logic.h"
#include "ui/panel_window.h"
#include "virtual_runtime.h"

namespace corvalin::ui {
namespace {

using namespace std::chrono_literals;
using corvalin::testing::VirtualRuntime;

class FakePanelModel final : public PanelModel {
 public:
  PanelState current;
  std::vector<std::string> calls;
  std::function<void()> changed;

  PanelState state() const override { return current; }
  void setOnChange(std::function<void()> onChange) override { changed = std::move(onChange); }
  void publish() {
    if (changed) changed();
  }

  void openPairing() override { calls.push_back("openPairing"); }
  void cancelPairing() override { calls.push_back("cancelPairing"); }
  void disconnectAll() override { calls.push_back("disconnectAll"); }
  void disconnect(const Uuid& id) override { calls.push_back("disconnect " + std::to_string(id.bytes[0])); }
  void removeDevice(const Fingerprint& fingerprint) override {
    calls.push_back("removeDevice " + shortFingerprint(fingerprint));
  }
  void resetIdentity() override { calls.push_back("resetIdentity"); }
  // Settings behave as the controller's: stored, then announced.
  void setAdvertiseNearby(bool value) override { set("advertiseNearby", current.advertiseNearby, value); }
  void setAskEveryConnection(bool value) override { set("askEveryConnection", current.askEveryConnection, value); }
  void setAllowPublicNetworks(bool value) override { set("allowPublicNetworks", current.allowPublicNetworks, value); }
  void setSharperWindows(bool value) override { set("sharperWindows", current.sharperWindows, value); }

 private:
  void set(const std::string& name, bool& field, bool value) {
    calls.push_back(name + (value ? "=on" : "=off"));
    field = value;
    publish();
  }
};

Fingerprint fingerprintOf(std::uint8_t seed) {
  Fingerprint fingerprint{};
  for (std::size_t i = 0; i < fingerprint.size(); ++i) fingerprint[i] = static_cast<std::uint8_t>(seed + i);
  return fingerprint;
}

DeviceInfo device(std::uint8_t seed, const std::string& name, std::optional<std::string> app = std::nullopt) {
  DeviceInfo info;
  info.id.bytes[0] = seed;
  info.name = name;
  info.app = std::move(app);
  return info;
}

// 2026-12-16T12:00:00Z
const auto kPairedAt = std::chrono::system_clock::time_point(std::chrono::seconds(1797422400));

class PanelTest : public ::testing::Test {
 protected:
  PanelTest() { corvalin::testing::qtTestApp(); }

  PanelWindow& panel(std::optional<int> screenHeight = 1000) {
    if (!panel_) {
      PanelContext context;
      context.main = runtime_.mainQueue();
      context.scheduler = runtime_.scheduler();
      context.wallClock = [this] { return wallNow_; };
      context.sharperUnavailableReason = "X11 has no per-display 2x scale";
      context.availableScreenHeight = [screenHeight] { return screenHeight; };
      context.trayAvailable = [this] { return trayAvailable_; };
      panel_ = std::make_unique<PanelWindow>(model_, std::move(context));
    }
    return *panel_;
  }

  bool visibleText(const QString& text) { return panel().visibleTexts().contains(text); }
  bool anyVisibleTextContains(const QString& part) {
    for (const auto& text : panel().visibleTexts()) {
      if (text.contains(part)) return true;
    }
    return false;
  }
  QPushButton* visibleButton(const QString& text) {
    for (auto* button : panel().findChildren<QPushButton*>()) {
      if (button->text() == text && button->isVisibleTo(&panel())) return button;
    }
    return nullptr;
  }
  QCheckBox* checkBox(const QString& text) {
    for (auto* box : panel().findChildren<QCheckBox*>()) {
      if (box->text() == text) return box;
    }
    return nullptr;
  }
  PairingWindow openCode(Duration left) {
    auto invite = makePairingInvite("Desk", fingerprintOf(7), {"192.168.1.20"}, 52400);
    EXPECT_TRUE(static_cast<bool>(invite));
    return PairingWindow{*invite, runtime_.scheduler()->now() + left, 0, {}};
  }

  VirtualRuntime runtime_;
  FakePanelModel model_;
  std::chrono::system_clock::time_point wallNow_ = kPairedAt + std::chrono::hours(30);
  bool trayAvailable_ = false;
  std::unique_ptr<PanelWindow> panel_;
};

TEST_F(PanelTest, SharingTextsBadgeAndDisconnectAllFollowTheConnectedDevices) {
  struct Case {
    std::vector<DeviceInfo> devices;
    QString summary, subtitle;
    bool sharing;
  };
  const Case cases[] = {
      {{}, "Not sharing", "Not sharing", false},
      {{device(1, "Anna's Tablet")}, "Sharing with 1 device", "Mirroring to Anna's Tablet", true},
      {{device(1, "A"), device(2, "B"), device(3, "C")}, "Sharing with 3 devices", "Mirroring to A, B, and C", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.summary.toStdString());
    model_.current.devices = c.devices;
    panel();
    model_.publish();
    EXPECT_TRUE(visibleText(c.summary));
    EXPECT_TRUE(visibleText(c.subtitle));
    auto* badge = panel().findChild<QLabel*>("badge");
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->isVisibleTo(&panel()), c.sharing);
    EXPECT_EQ(visibleButton("Disconnect All") != nullptr, c.sharing);
    EXPECT_EQ(visibleButton("Disconnect") != nullptr, c.sharing);
  }
  // Without devices the connected section says so.
  model_.current.devices.clear();
  model_.publish();
  EXPECT_TRUE(visibleText("None"));
}

TEST_F(PanelTest, ConnectedRowsShowTheAppOrBrowsingAndDisconnectThatSession) {
  model_.current.devices = {device(4, "Phone", "org.gnome.Calculator"), device(5, "Tablet")};
  panel();
  // Opening: the id until the stream has started and named its application.
  EXPECT_TRUE(visibleText("org.gnome.Calculator"));
  EXPECT_TRUE(visibleText("Browsing apps"));
  model_.current.devices[0].appName = "Calculator";
  model_.publish();
  EXPECT_TRUE(visibleText("Calculator"));
  EXPECT_FALSE(visibleText("org.gnome.Calculator"));
  auto buttons = panel().findChildren<QPushButton*>();
  std::vector<QPushButton*> disconnects;
  for (auto* button : buttons) {
    if (button->text() == "Disconnect" && button->isVisibleTo(&panel())) disconnects.push_back(button);
  }
  ASSERT_EQ(disconnects.size(), 2u);
  disconnects[1]->click();
  visibleButton("Disconnect All")->click();
  EXPECT_EQ(model_.calls, (std::vector<std::string>{"disconnect 5", "disconnectAll"}));
}

TEST_F(PanelTest, APairedDeviceNeverSeenShowsKeyAndDateOnly) {
  const PairedDevice never{fingerprintOf(1), "Tablet", kPairedAt, std::nullopt};
  const PairedDevice seen{fingerprintOf(2), "Phone", kPairedAt, wallNow_ - std::chrono::hours(3)};
  // Rows that arrive while the panel is on screen are shown with it.
  panel().show();
  model_.current.paired = {never, seen};
  model_.publish();
  const QString key1 = QString::fromStdString(shortFingerprint(never.fingerprint));
  const QString key2 = QString::fromStdString(shortFingerprint(seen.fingerprint));
  EXPECT_TRUE(visibleText("Key " + key1 + " \u00b7 paired 12/16/26")) << panel().visibleTexts().join("|").toStdString();
  EXPECT_TRUE(visibleText("Key " + key2 + " \u00b7 paired 12/16/26 \u00b7 last used 3 hours ago"));
}

// "Last used" goes on past days in wider units; dates are the locale's own
// short form, not an English pattern.
TEST_F(PanelTest, LastUsedGrowsIntoWeeksMonthsAndYearsAndDatesFollowTheLocale) {
  using std::chrono::hours;
  const auto day = hours(24);
  struct Case {
    std::chrono::system_clock::duration ago;
    const char* expected;
  };
  const Case cases[] = {
      {std::chrono::seconds(30), "just now"},
      {hours(3), "3 hours ago"},
      {day, "yesterday"},
      {6 * day, "6 days ago"},
      {7 * day, "last week"},
      {20 * day, "2 weeks ago"},
      {45 * day, "last month"},
      {200 * day, "6 months ago"},
      {400 * day, "last year"},
      {1000 * day, "2 years ago"},
  };
  const auto now = kPairedAt + 2000 * day;
  for (const auto& c : cases) EXPECT_EQ(relativeTime(now - c.ago, now), c.expected) << c.expected;

  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  const QString german = abbreviatedDate(kPairedAt);
  QLocale::setDefault(before);
  EXPECT_EQ(german, "16.12.26");
  EXPECT_EQ(abbreviatedDate(kPairedAt), "12/16/26");
}

TEST_F(PanelTest, RemoveAsksFirstAndOnlyTheDestructiveAnswerRemoves) {
  const PairedDevice tablet{fingerprintOf(1), "Tablet", kPairedAt, std::nullopt};
  model_.current.paired = {tablet};
  panel();
  for (const bool confirm : {false, true}) {
    visibleButton("Remove")->click();
    ASSERT_TRUE(panel().confirmUnpair().has_value());
    QMessageBox* dialog = panel().removeDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->text(), QString("Remove \u201cTablet\u201d?"));
    EXPECT_EQ(dialog->textFormat(), Qt::PlainText);
    EXPECT_EQ(dialog->informativeText(), "It is disconnected and can't connect again until it is paired again.");
    EXPECT_TRUE(model_.calls.empty() || confirm);
    for (auto* button : dialog->buttons()) {
      if (button->text() == (confirm ? "Remove" : "Cancel")) button->click();
    }
    EXPECT_FALSE(panel().confirmUnpair().has_value());
  }
  EXPECT_EQ(model_.calls, (std::vector<std::string>{"removeDevice " + shortFingerprint(tablet.fingerprint)}));
}

TEST_F(PanelTest, FormHeightIsTheScreenLessEightyAtMostSevenHundred) {
  EXPECT_EQ(formHeight(600), 520);
  EXPECT_EQ(formHeight(2160), 700);
  EXPECT_EQ(formHeight(std::nullopt), 700);
  EXPECT_EQ(panel(600).formHeight(), 520);
  EXPECT_EQ(panel().width(), 480);
}

TEST_F(PanelTest, LargeScreenStopsAtSevenHundred) {
  EXPECT_EQ(panel(1440).formHeight(), 700);
}

TEST_F(PanelTest, SwitchesAreBoundToTheSettingsBothWays) {
  panel();
  QCheckBox* ask = checkBox("Ask on this computer before every connection");
  QCheckBox* advertise = checkBox("Visible to nearby devices (nearby discovery, Avahi)");
  QCheckBox* publicNetworks = checkBox("Allow connections from public internet addresses");
  ASSERT_TRUE(ask && advertise && publicNetworks);
  // Panel → setting.
  ask->click();
  EXPECT_TRUE(model_.current.askEveryConnection);
  advertise->click();
  EXPECT_TRUE(model_.current.advertiseNearby);
  EXPECT_EQ(model_.calls, (std::vector<std::string>{"askEveryConnection=on", "advertiseNearby=on"}));
  // Setting → panel, without calling back.
  model_.calls.clear();
  model_.current.askEveryConnection = false;
  model_.current.allowPublicNetworks = true;
  model_.publish();
  EXPECT_FALSE(ask->isChecked());
  EXPECT_TRUE(publicNetworks->isChecked());
  EXPECT_TRUE(model_.calls.empty());
  // Sharper windows cannot work on X11: disabled, the reason in the footer.
  QCheckBox* sharper = checkBox("Sharper windows on 1x displays");
  ASSERT_NE(sharper, nullptr);
  EXPECT_FALSE(sharper->isEnabled());
  EXPECT_TRUE(anyVisibleTextContains("Not available on this computer (X11 has no per-display 2x scale)."));
}

TEST_F(PanelTest, PermissionRowsTellWhatToDoInsteadOfAGrantButton) {
  model_.current.screenCapture = true;
  model_.current.input = false;
  model_.current.localNetwork = LocalNetworkAccess::State::unknown;
  model_.current.advertiseNearby = true;
  panel();
  EXPECT_TRUE(visibleText("Screen capture"));
  EXPECT_TRUE(visibleText("Input"));
  EXPECT_TRUE(visibleText("Local network"));
  EXPECT_TRUE(visibleText("Start the Avahi service: sudo systemctl enable --now avahi-daemon"));
  EXPECT_TRUE(anyVisibleTextContains("lacks XTEST"));
  EXPECT_FALSE(anyVisibleTextContains("lacks Composite"));
  EXPECT_FALSE(anyVisibleTextContains("Grant"));
  // Hidden, this computer needs no Avahi: nothing to do about it.
  model_.current.advertiseNearby = false;
  model_.publish();
  EXPECT_FALSE(anyVisibleTextContains("systemctl"));
  EXPECT_TRUE(anyVisibleTextContains("lacks XTEST"));
  model_.current.advertiseNearby = true;
  model_.current.localNetwork = LocalNetworkAccess::State::granted;
  model_.publish();
  EXPECT_FALSE(anyVisibleTextContains("systemctl"));
}

TEST_F(PanelTest, OnGnomeARowSaysWhereTheExtensionStandsAndHowToEnableIt) {
  model_.current.screenCapture = true;
  model_.current.input = true;
  panel();
  EXPECT_FALSE(anyVisibleTextContains("GNOME Shell extension")) << "no row where the desktop needs none";
  EXPECT_TRUE(visibleText("To stream app windows (X server: Composite, SHM and Damage)"));
  struct Case {
    DesktopExtension::State state;
    const char* fix;  // none: nothing to do
  };
  const Case cases[] = {
      {DesktopExtension::State::missing,
       "Not installed: install the Corvalin Host package again, then log out and in once."},
      {DesktopExtension::State::disabled,
       "Turned off: run gnome-extensions enable window-control@corvalin.app, then log out and in once."},
      {DesktopExtension::State::notLoaded,
       "Enabled, not yet loaded: log out and in once (GNOME Shell loads extensions when it starts)."},
      {DesktopExtension::State::running, nullptr},
  };
  for (const Case& c : cases) {
    model_.current.desktopExtension = DesktopExtension{"window-control@corvalin.app", c.state};
    model_.publish();
    EXPECT_TRUE(visibleText("GNOME Shell extension"));
    EXPECT_TRUE(visibleText("To list, show and control single windows (window-control@corvalin.app)"));
    // Capture and input are Mutter's there: no X server to blame.
    EXPECT_TRUE(visibleText("To stream app windows (GNOME: Mutter's screen casting)"));
    EXPECT_TRUE(visibleText("To click, type and resize windows (GNOME: Mutter's remote desktop)"));
    EXPECT_FALSE(anyVisibleTextContains("X server"));
    if (c.fix) {
      EXPECT_TRUE(visibleText(c.fix)) << c.fix;
    } else {
      EXPECT_FALSE(anyVisibleTextContains("log out and in"));
    }
  }
}

TEST_F(PanelTest, StatusBlockShowsStatusKeyAndTheDiscoveryProblemOnlyWhenThere) {
  model_.current.status = "Ready on UDP port 52400 (QUIC, TLS 1.3) \u00b7 hidden";
  model_.current.identityDescription = "ABCD-1234-EF56 \u00b7 software key";
  model_.current.addresses = {"192.168.1.20  (eth0)"};
  model_.current.port = 52400;
  panel();
  EXPECT_TRUE(visibleText("Ready on UDP port 52400 (QUIC, TLS 1.3) \u00b7 hidden"));
  EXPECT_TRUE(visibleText("ABCD-1234-EF56 \u00b7 software key"));
  EXPECT_TRUE(visibleText("This computer's key"));
  EXPECT_TRUE(visibleText("Addresses (UDP port 52400)"));
  EXPECT_TRUE(visibleText("192.168.1.20  (eth0)"));
  EXPECT_FALSE(anyVisibleTextContains("Avahi daemon"));
  model_.current.advertiseNearby = true;
  model_.current.bonjourProblem = "The Avahi daemon is not running.";
  model_.publish();
  EXPECT_TRUE(visibleText("The Avahi daemon is not running."));
  // Turned off, a discovery problem is none of the person's business.
  model_.current.advertiseNearby = false;
  model_.publish();
  EXPECT_FALSE(visibleText("The Avahi daemon is not running."));
}

TEST_F(PanelTest, TheAddressesFooterSaysAutomaticallyOnlyWhileVisibleNearby) {
  model_.current.advertiseNearby = false;
  panel();
  EXPECT_FALSE(anyVisibleTextContains("automatically"));
  EXPECT_TRUE(anyVisibleTextContains("Paired devices connect to the addresses in their pairing code."));
  model_.current.advertiseNearby = true;
  model_.publish();
  EXPECT_TRUE(anyVisibleTextContains("Paired devices find this computer on the same network automatically."));
}

TEST_F(PanelTest, PairingSectionSwapsTheButtonForTheCodeAndBack) {
  panel();
  visibleButton("Pair New Device\u2026")->click();
  EXPECT_EQ(model_.calls, (std::vector<std::string>{"openPairing"}));
  model_.current.pairing = openCode(120s);
  model_.publish();
  EXPECT_EQ(visibleButton("Pair New Device\u2026"), nullptr);
  ASSERT_NE(panel().pairingCodeView(), nullptr);
  EXPECT_TRUE(panel().pairingCodeView()->hasQRImage());
  EXPECT_EQ(panel().pairingCodeView()->link().toStdString(), linkURL(model_.current.pairing->invite));
  visibleButton("Cancel")->click();
  EXPECT_EQ(model_.calls.back(), "cancelPairing");
  model_.current.pairing.reset();
  model_.publish();
  EXPECT_NE(visibleButton("Pair New Device\u2026"), nullptr);
  EXPECT_EQ(visibleButton("Copy Link"), nullptr);
}

TEST_F(PanelTest, CountdownTruncatesAndStopsAtZero) {
  EXPECT_EQ(countdownSeconds(TimePoint(119900ms), TimePoint(0ms)), 119);
  EXPECT_EQ(countdownSeconds(TimePoint(0ms), TimePoint(1ms)), 0);

  model_.current.pairing = openCode(119900ms);
  panel().show();
  PairingCodeView* view = panel().pairingCodeView();
  EXPECT_EQ(view->countdownText(), "Valid for 119 s \u00b7 works once");
  // Monospaced digits: the line does not wobble as it counts.
  auto* countdown = view->findChild<QLabel*>("countdown");
  ASSERT_NE(countdown, nullptr);
  EXPECT_EQ(countdown->font().styleHint(), QFont::Monospace);
  EXPECT_TRUE(countdown->font().fixedPitch());
  // Redrawn every second while shown.
  runtime_.advance(1s);
  EXPECT_EQ(view->countdownText(), "Valid for 118 s \u00b7 works once");
  runtime_.advance(125s);
  EXPECT_EQ(view->countdownText(), "Valid for 0 s \u00b7 works once");
  // Hidden: no timer left behind.
  panel().hide();
  EXPECT_EQ(runtime_.scheduler()->pendingTimers(), 0u);
}

TEST_F(PanelTest, CopiedLinkIsASecretClearedAfterTwoMinutesOnlyWhenUnchanged) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  model_.current.pairing = openCode(120s);
  panel().show();
  const QString link = panel().pairingCodeView()->link();
  QPushButton* copy = visibleButton("Copy Link");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->toolTip(),
            "For the Corvalin app on this computer. The link is a one-time secret: don't send it to anyone.");

  // Left alone: cleared at 120 s, not before. The button says it copied,
  // for two seconds.
  copy->click();
  EXPECT_EQ(clipboard->text(), link);
  EXPECT_EQ(copy->text(), "Link Copied");
  runtime_.advance(1s);
  EXPECT_EQ(copy->text(), "Link Copied");
  runtime_.advance(1s);
  EXPECT_EQ(copy->text(), "Copy Link");
  EXPECT_EQ(clipboard->mimeData()->data("x-kde-passwordManagerHint"), QByteArray("secret"));
  runtime_.advance(117s);
  EXPECT_EQ(clipboard->text(), link);
  runtime_.advance(1s);
  EXPECT_TRUE(clipboard->text().isEmpty());

  // Something else copied meanwhile: it stays.
  copy->click();
  runtime_.advance(30s);
  clipboard->setText("shopping list");
  runtime_.advance(100s);
  EXPECT_EQ(clipboard->text(), "shopping list");

  // Copied twice: only the later copy's clearing applies.
  copy->click();
  runtime_.advance(60s);
  copy->click();
  runtime_.advance(60s);
  EXPECT_EQ(clipboard->text(), link);
  runtime_.advance(60s);
  EXPECT_TRUE(clipboard->text().isEmpty());
}

TEST_F(PanelTest, ClosingThePanelHidesItWhileATrayIconCanBringItBack) {
  trayAvailable_ = true;
  int quits = 0;
  panel().onQuit = [&] { ++quits; };
  panel().enableTray();
  panel().show();
  EXPECT_TRUE(panel().isVisible());
  EXPECT_EQ(panel().windowTitle(), "Corvalin Host");
  panel().close();
  EXPECT_FALSE(panel().isVisible());
  EXPECT_EQ(quits, 0);
  panel().togglePanel();
  EXPECT_TRUE(panel().isVisible());
  // The tray went away meanwhile: hiding now would lose the panel.
  trayAvailable_ = false;
  panel().close();
  EXPECT_EQ(quits, 1);
}

// Without a tray nothing could show a hidden panel again: closing it quits,
// and asks first while devices would be cut off.
TEST_F(PanelTest, ClosingThePanelWithoutATrayQuitsAskingFirstWhileDevicesAreConnected) {
  int quits = 0;
  panel().onQuit = [&] { ++quits; };
  panel().show();
  panel().close();
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(panel().quitDialog(), nullptr);

  model_.current.devices = {device(1, "Tablet")};
  model_.publish();
  for (const QString answer : {"Cancel", "Quit"}) {
    SCOPED_TRACE(answer.toStdString());
    panel().close();
    QMessageBox* dialog = panel().quitDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->text(), "Quit Corvalin Host?");
    EXPECT_EQ(dialog->informativeText(),
              "Devices connected now will be disconnected, and no device can connect until you start it again.");
    EXPECT_EQ(dialog->defaultButton()->text(), "Cancel");
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(panel().isVisible());
    for (auto* button : dialog->buttons()) {
      if (button->text() == answer) button->click();
    }
    EXPECT_EQ(panel().quitDialog(), nullptr);
  }
  EXPECT_EQ(quits, 2);
}

TEST_F(PanelTest, AConnectedDeviceIsShownByItsApprovedNameWithWhatItCallsItselfBeside) {
  DeviceInfo tablet = device(1, "Tablet", "org.gnome.Calculator");
  tablet.claimedName = "Living room TV";
  model_.current.devices = {tablet};
  panel();
  EXPECT_TRUE(visibleText("Mirroring to Tablet"));
  EXPECT_TRUE(visibleText("Tablet"));
  EXPECT_TRUE(visibleText("Calls itself \u201cLiving room TV\u201d"));
  EXPECT_FALSE(visibleText("Living room TV"));
  EXPECT_FALSE(anyVisibleTextContains("Mirroring to Living room TV"));
  // Names come from devices: never read as markup.
  DeviceInfo marked = device(2, "<b>Phone</b>");
  marked.claimedName = "<img src=x>";
  model_.current.devices = {marked};
  model_.publish();
  int plain = 0;
  for (auto* label : panel().findChildren<QLabel*>()) {
    const QString text = label->text();
    if (!label->isVisibleTo(&panel()) || !(text.contains("<b>") || text.contains("<img"))) continue;
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    ++plain;
  }
  EXPECT_EQ(plain, 3);  // header, name, note
}

TEST_F(PanelTest, AFailedStartIsTheHeaderStateWithWhatToDoAndPairingIsOff) {
  model_.current.status = "Could not listen: UDP port 52400 is in use by another program";
  model_.current.startFailure = StartFailure{"Devices can't connect: UDP port 52400 is in use",
                                             "Quit that program, then quit Corvalin Host and start it again."};
  model_.current.serving = false;
  model_.current.identityDescription = "";
  panel();
  EXPECT_TRUE(visibleText("Devices can't connect: UDP port 52400 is in use"));
  EXPECT_TRUE(visibleText("Quit that program, then quit Corvalin Host and start it again."));
  EXPECT_EQ(panel().visibleTexts().count("Not sharing"), 1);  // the footer's, not the header's
  EXPECT_FALSE(anyVisibleTextContains("Could not listen"));
  EXPECT_FALSE(visibleText("Status"));
  QPushButton* pair = visibleButton("Pair New Device\u2026");
  ASSERT_NE(pair, nullptr);
  EXPECT_FALSE(pair->isEnabled());
  pair->click();
  EXPECT_TRUE(model_.calls.empty());
  // No key: the row says so instead of standing empty.
  const QStringList texts = panel().visibleTexts();
  const auto keyRow = texts.indexOf("This computer's key");
  ASSERT_GE(keyRow, 0);
  EXPECT_EQ(texts.value(keyRow + 1), "None");

  model_.current.startFailure.reset();
  model_.current.serving = true;
  model_.current.status = "Ready on UDP port 52400 (QUIC, TLS 1.3) \u00b7 hidden";
  model_.publish();
  EXPECT_EQ(panel().visibleTexts().count("Not sharing"), 2);
  EXPECT_TRUE(visibleText("Status"));
  EXPECT_FALSE(anyVisibleTextContains("Devices can't connect"));
  EXPECT_TRUE(pair->isEnabled());
}

TEST_F(PanelTest, SettingsAndPairingsThatCouldNotBeSavedAreSaid) {
  panel();
  EXPECT_FALSE(anyVisibleTextContains("could not"));
  model_.current.settingsProblem = "This setting could not be saved (Not a directory).";
  model_.current.pairingProblem = "\u201cTablet\u201d was not paired: this computer could not save the pairing.";
  model_.publish();
  EXPECT_TRUE(visibleText("This setting could not be saved (Not a directory)."));
  EXPECT_TRUE(visibleText("\u201cTablet\u201d was not paired: this computer could not save the pairing."));
  model_.current.settingsProblem.reset();
  model_.publish();
  EXPECT_FALSE(visibleText("This setting could not be saved (Not a directory)."));
}

TEST_F(PanelTest, QuitAndResetCallTheirActions) {
  bool quit = false;
  panel().onQuit = [&] { quit = true; };
  visibleButton("Quit Corvalin Host")->click();
  visibleButton("Reset This Computer's Key\u2026")->click();
  EXPECT_TRUE(quit);
  EXPECT_EQ(model_.calls, (std::vector<std::string>{"resetIdentity"}));
}

TEST_F(PanelTest, AWaylandSessionIsToldPlainlyThatOnlyX11Works) {
  PanelContext context;
  context.main = runtime_.mainQueue();
  context.scheduler = runtime_.scheduler();
  context.waylandSession = true;
  PanelWindow wayland(model_, std::move(context));
  bool found = false;
  for (const auto& text : wayland.visibleTexts()) found = found || text.contains("Only X11 sessions are supported yet");
  EXPECT_TRUE(found);
  EXPECT_FALSE(anyVisibleTextContains("Only X11 sessions are supported yet"));  // an X11 session's panel
}

// The lightness of a tray icon's drawn pixels (the panes), 0-255.
int inkLightness(const QIcon& icon) {
  const QImage image = icon.pixmap(22, 22).toImage().convertToFormat(QImage::Format_ARGB32);
  long sum = 0, count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      if (pixel.alpha() < 200) continue;
      sum += pixel.lightness();
      ++count;
    }
  }
  return count ? static_cast<int>(sum / count) : -1;
}

// The tray sits on the desktop's panel: light panes on a dark theme, dark on
// a light one, by the window colour (a theme may keep its text colour dark
// on a dark panel), drawn again when the theme changes.
TEST_F(PanelTest, TrayIconIsDrawnForTheThemesWindowColourAndRedrawnOnChange) {
  auto themed = [](QColor window, QColor text) {
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    return palette;
  };
  // Qt tells the windows about a new application palette only while its
  // loop runs: the theme changes inside it.
  auto switchTheme = [](const QPalette& palette) {
    QTimer::singleShot(0, [palette] {
      QApplication::setPalette(palette);
      QCoreApplication::quit();
    });
    QCoreApplication::exec();
  };
  const QPalette before = QGuiApplication::palette();
  switchTheme(themed(QColor(30, 30, 30), QColor(20, 20, 20)));  // dark, with dark text
  panel().enableTray();
  ASSERT_NE(panel().tray(), nullptr);
  EXPECT_GT(inkLightness(panel().tray()->icon()), 200);
  switchTheme(themed(QColor(240, 240, 240), QColor(250, 250, 250)));  // light, with light text
  const int light = inkLightness(panel().tray()->icon());
  switchTheme(before);
  EXPECT_GE(light, 0);
  EXPECT_LT(light, 60);
  // Its menu says what its first entry does.
  ASSERT_NE(panel().tray()->contextMenu(), nullptr);
  const auto actions = panel().tray()->contextMenu()->actions();
  ASSERT_EQ(actions.size(), 2);
  EXPECT_EQ(actions[0]->text(), "Show Corvalin Host");
  EXPECT_EQ(actions[1]->text(), "Quit Corvalin Host");
}

// Notifications come from the installed application: its icon by name and
// the desktop entry's id, by which the notification service groups them.
TEST(DesktopNotifier, NamesTheInstalledIconAndTheDesktopEntry) {
  corvalin::testing::qtTestApp();
  const QDBusMessage call = notificationCall("Tablet connected", "It is using this computer.");
  EXPECT_EQ(call.service(), "org.freedesktop.Notifications");
  EXPECT_EQ(call.member(), "Notify");
  const auto arguments = call.arguments();
  ASSERT_EQ(arguments.size(), 8);
  EXPECT_EQ(arguments[0].toString(), "Corvalin Host");
  EXPECT_EQ(arguments[2].toString(), "app.corvalin.Host");
  EXPECT_EQ(arguments[3].toString(), "Tablet connected");
  EXPECT_EQ(arguments[4].toString(), "It is using this computer.");
  EXPECT_EQ(arguments[6].toMap().value("desktop-entry").toString(), "app.corvalin.Host");
  // Without an installed theme icon the drawn mark stands in.
  EXPECT_FALSE(appIcon().isNull());
  EXPECT_FALSE(appIcon().pixmap(48, 48).isNull());
}

// The host's questions as dialogs: "Don't Allow" is the default (Return
// declines), the confirm button allows, and nobody answering declines.
TEST(DialogPrompter, DefaultDeclinesConfirmAllowsAndSilenceTimesOut) {
  corvalin::testing::qtTestApp();
  const Runtime runtime = makeSystemRuntime();
  struct Case {
    const char* name;
    std::function<void(QMessageBox&)> answer;
    bool expected;
  };
  const Case cases[] = {
      {"Return",
       [](QMessageBox& box) {
         EXPECT_EQ(box.defaultButton()->text(), "Don't Allow");
         QMetaObject::invokeMethod(box.defaultButton(), "click", Qt::QueuedConnection);
       },
       false},
      {"Pair",
       [](QMessageBox& box) {
         for (auto* button : box.buttons()) {
           if (button->text() == "Pair") QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
         }
       },
       true},
      {"nobody", [](QMessageBox&) {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DialogPrompter prompter(runtime.main, runtime.scheduler, std::chrono::milliseconds(200));
    QString title, text;
    prompter.onShown = [&](QMessageBox& box) {
      title = box.text();
      text = box.informativeText();
      EXPECT_TRUE(box.windowFlags() & Qt::WindowStaysOnTopHint);
      EXPECT_EQ(box.textFormat(), Qt::PlainText);
      c.answer(box);
    };
    std::optional<bool> answer;
    Prompter::PendingPtr pending;
    corvalin::testing::runAsMainTask([&] {
      pending = prompter.ask(Question{"Pair \u201cPhone\u201d with this computer?", "Device key 1234", "Pair"},
                             [&](bool allowed) {
                               answer = allowed;
                               QCoreApplication::quit();
                             });
    });
    EXPECT_FALSE(answer);  // never inside ask()
    Timer guard = runtime.scheduler->after(runtime.main, 5s, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, c.expected);
    EXPECT_EQ(title, QString("Pair \u201cPhone\u201d with this computer?"));
    EXPECT_EQ(text, "Device key 1234");
  }
}

// A withdrawn question closes its dialog and never answers, even when the
// person had already clicked.
TEST(DialogPrompter, WithdrawnQuestionNeverAnswers) {
  corvalin::testing::qtTestApp();
  const Runtime runtime = makeSystemRuntime();
  DialogPrompter prompter(runtime.main, runtime.scheduler, std::chrono::milliseconds(200));
  QPointer<QMessageBox> shown;
  prompter.onShown = [&](QMessageBox& box) {
    shown = &box;
    for (auto* button : box.buttons()) {
      if (button->text() == "Pair") button->click();  // answered at once...
    }
  };
  bool answered = false;
  corvalin::testing::runAsMainTask([&] {
    auto pending = prompter.ask(Question{"Pair?", "", "Pair"}, [&](bool) { answered = true; });
    pending.reset();  // ...but withdrawn before the answer is delivered
  });
  Timer stop = runtime.scheduler->after(runtime.main, 400ms, [] { QCoreApplication::quit(); });
  QCoreApplication::exec();
  EXPECT_FALSE(answered);
  EXPECT_TRUE(shown.isNull() || !shown->isVisible());
}

// Qt's event loop on Linux runs GLib's default main context, so the main
// queue's tasks and timers run under QApplication::exec as they do under the
// headless loop.
TEST(QtMainLoop, RunsTheMainQueueAndItsTimers) {
  auto& app = corvalin::testing::qtTestApp();
  const Runtime runtime = makeSystemRuntime();
  bool postedRanOnMain = false, timerRan = false;
  std::thread poster([&] { runtime.main->post([&] { postedRanOnMain = runtime.main->isCurrent(); }); });
  poster.join();
  Timer timer = runtime.scheduler->after(runtime.main, 50ms, [&] {
    timerRan = true;
    QCoreApplication::quit();
  });
  Timer guard = runtime.scheduler->after(runtime.main, 10s, [] { QCoreApplication::exit(1); });
  EXPECT_EQ(app.exec(), 0);
  EXPECT_TRUE(postedRanOnMain);
  EXPECT_TRUE(timerRan);
}

}  // namespace
}  // namespace corvalin::ui
