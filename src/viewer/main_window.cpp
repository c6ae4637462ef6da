#include "viewer/main_window.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QSysInfo>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "device/pairing_client.h"
#include "platform/avahi/avahi_browser.h"
#include "protocol/display_prefix.h"

namespace corvalin::viewer {

namespace {

constexpr int kBundleRole = Qt::UserRole;
constexpr int kIndexRole = Qt::UserRole + 1;

}  // namespace

MainWindow::MainWindow(SecretStore& secrets, DeviceIdentityPtr identity, ViewerOptions options)
    : secrets_(secrets), identity_(std::move(identity)), options_(std::move(options)) {
  setWindowTitle("Corvalin Viewer");
  resize(720, 480);
  auto* layout = new QVBoxLayout(this);
  pages_ = new QStackedWidget(this);
  layout->addWidget(pages_);
  status_line_ = new QLabel(this);
  status_line_->setWordWrap(true);
  layout->addWidget(status_line_);

  // Computers.
  auto* computersPage = new QWidget(pages_);
  auto* computersLayout = new QVBoxLayout(computersPage);
  computersLayout->addWidget(new QLabel("Computers", computersPage));
  computers_ = new QListWidget(computersPage);
  computersLayout->addWidget(computers_);
  auto* buttons = new QHBoxLayout;
  auto* connectButton = new QPushButton("Connect", computersPage);
  auto* pairButton = new QPushButton("Pair with a link…", computersPage);
  auto* forgetButton = new QPushButton("Forget", computersPage);
  buttons->addWidget(connectButton);
  buttons->addWidget(pairButton);
  buttons->addStretch();
  buttons->addWidget(forgetButton);
  computersLayout->addLayout(buttons);
  pages_->addWidget(computersPage);
  auto connectSelected = [this] {
    const int row = computers_->currentRow();
    if (row >= 0 && row < static_cast<int>(known_.size())) connectTo(known_[static_cast<std::size_t>(row)], {});
  };
  QObject::connect(connectButton, &QPushButton::clicked, this, connectSelected);
  QObject::connect(computers_, &QListWidget::itemActivated, this, connectSelected);
  QObject::connect(pairButton, &QPushButton::clicked, this, [this] { askForLink(); });
  QObject::connect(forgetButton, &QPushButton::clicked, this, [this] { forgetSelected(); });

  // Apps and displays of one computer.
  auto* appsPage = new QWidget(pages_);
  auto* appsLayout = new QVBoxLayout(appsPage);
  auto* top = new QHBoxLayout;
  auto* back = new QPushButton("Computers", appsPage);
  appsTitle_ = new QLabel(appsPage);
  top->addWidget(back);
  top->addWidget(appsTitle_, 1);
  appsLayout->addLayout(top);
  apps_ = new QListWidget(appsPage);
  apps_->setViewMode(QListView::IconMode);
  apps_->setIconSize(QSize(64, 64));
  apps_->setGridSize(QSize(120, 110));
  apps_->setResizeMode(QListView::Adjust);
  apps_->setMovement(QListView::Static);
  apps_->setWordWrap(true);
  apps_->setContextMenuPolicy(Qt::CustomContextMenu);
  appsLayout->addWidget(apps_);
  pages_->addWidget(appsPage);
  QObject::connect(back, &QPushButton::clicked, this, [this] {
    if (stream_) stream_->close();
    session_.reset();
    showComputers();
  });
  QObject::connect(apps_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
    open(item->data(kBundleRole).toString().toStdString(), item->text().toStdString());
  });
  QObject::connect(apps_, &QListWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    auto* item = apps_->itemAt(at);
    if (!item) return;
    const std::string bundleID = item->data(kBundleRole).toString().toStdString();
    const bool running = std::find(running_.begin(), running_.end(), bundleID) != running_.end();
    QMenu menu(this);
    auto* openAction = menu.addAction("Open");
    QAction* quitAction = nullptr;
    if (running && bundleID.rfind(kDisplayPrefix, 0) != 0) quitAction = menu.addAction("Quit");
    auto* chosen = menu.exec(apps_->viewport()->mapToGlobal(at));
    if (chosen == openAction) open(bundleID, item->text().toStdString());
    if (chosen && chosen == quitAction && session_) session_->send(ClientMessage{ClientMessage::Quit{bundleID}});
  });

  // Nearby computers, when the discovery daemon runs; without it the list
  // shows the known ones only.
  // Started from the event loop: the browse belongs to the main queue,
  // which is GLib's main context as Qt's loop runs it.
  runtime_.main->post([self = QPointer<MainWindow>(this)] {
    if (!self) return;
    self->nearby_ = std::make_unique<NearbyComputers>(std::make_shared<avahi::AvahiBrowser>(self->runtime_.scheduler));
    self->nearby_->start(self->runtime_.main, [self] {
      if (self) self->listComputers();
    });
  });
}

MainWindow::~MainWindow() {
  nearby_.reset();
  if (pairing_.joinable()) pairing_.join();
  pairingGuard_.reset();
  if (stream_) {
    stream_->onClosed = nullptr;
    delete stream_.data();
  }
  session_.reset();
}

std::string MainWindow::deviceName() const {
  return "corvalin-viewer on " + QSysInfo::machineHostName().toStdString();
}

void MainWindow::say(const QString& text) {
  status_line_->setText(text);
  std::fprintf(stderr, "corvalin-viewer: %s\n", text.toLocal8Bit().constData());
}

void MainWindow::fail(const QString& text) {
  say(text);
  if (direct_) {
    status_ = 1;
    // Queued: this may run before the event loop does.
    QMetaObject::invokeMethod(
        qApp, [] { QApplication::exit(1); }, Qt::QueuedConnection);
  }
}

void MainWindow::begin() {
  if (options_.pairing) {
    show();
    pair(*options_.pairing);
    return;
  }
  auto known = device::KnownHosts(secrets_).load();
  if (!known) {
    show();
    say(QString::fromStdString(known.error().text));
    showComputers();
    return;
  }
  known_ = *known;
  if (!options_.host && !options_.open) {
    show();
    showComputers();
    return;
  }
  // --host: a computer's name or short fingerprint, else one of its addresses.
  std::optional<std::string> address;
  auto host = device::KnownHosts::choose(known_, options_.host);
  if (!host && options_.host) {
    for (auto it = known_.rbegin(); it != known_.rend(); ++it) {
      if (std::find(it->hosts.begin(), it->hosts.end(), *options_.host) != it->hosts.end()) {
        host = *it;
        address = options_.host;
        break;
      }
    }
  }
  direct_ = options_.open.has_value();
  if (!host) {
    if (!direct_) show();
    fail(options_.host ? "no paired computer named " + QString::fromStdString(*options_.host)
                       : "not paired with any computer yet: pair with a link first");
    if (!direct_) showComputers();
    return;
  }
  if (!direct_) show();
  connectTo(*host, address);
}

void MainWindow::showComputers() {
  if (auto known = device::KnownHosts(secrets_).load()) known_ = *known;
  listComputers();
  if (known_.empty()) {
    say("Not paired with any computer yet. Show a pairing link on the computer, then pair with it.");
  }
  pages_->setCurrentIndex(0);
}

void MainWindow::listComputers() {
  const int row = computers_->currentRow();
  computers_->clear();
  // Rows past the known computers cannot be connected to: they need a link.
  for (const auto& line : computerRows(known_, nearby_ ? nearby_->names() : std::set<std::string>{})) {
    auto* item = new QListWidgetItem(QString::fromStdString(line.text), computers_);
    if (!line.paired) item->setFlags(Qt::ItemIsEnabled);
  }
  const int last = static_cast<int>(known_.size()) - 1;
  computers_->setCurrentRow(row >= 0 && row <= last ? row : last);
}

void MainWindow::askForLink() {
  bool ok = false;
  const QString link = QInputDialog::getText(this, "Pair with a link…",
                                             "The pairing link the computer shows:", QLineEdit::Normal, {}, &ok);
  if (!ok || link.trimmed().isEmpty()) return;
  auto invite = parsePairingLink(link.trimmed().toStdString());
  if (!invite) {
    say("Not a pairing link: " + QString::fromStdString(invite.error().text));
    return;
  }
  pair(*invite);
}

void MainWindow::pair(const PairingInvite& invite) {
  if (pairing_.joinable()) return;
  say("Connecting to " + QString::fromStdString(invite.serverName) + "…");
  pairingGuard_ = std::make_unique<QObject>();
  QObject* guard = pairingGuard_.get();
  device::PairingRequest request;
  request.invite = invite;
  request.deviceName = deviceName();
  request.address = options_.host;
  request.port = options_.port;
  request.onWaiting = [this, guard] {
    QMetaObject::invokeMethod(
        guard, [this] { say("Waiting for the computer's user to confirm the pairing…"); }, Qt::QueuedConnection);
  };
  pairing_ = std::thread([this, guard, request] {
    device::KnownHosts known(secrets_);
    auto paired = device::pairWithLink(*identity_, known, request);
    QMetaObject::invokeMethod(
        guard,
        [this, paired] {
          pairing_.join();
          if (!paired) {
            say(QString::fromStdString(paired.error().text));
            showComputers();
            return;
          }
          say("Paired with " + QString::fromStdString(paired->name) + " (" +
              QString::fromStdString(shortFingerprint(paired->fingerprint)) + ")");
          showComputers();
          connectTo(*paired, std::nullopt);
        },
        Qt::QueuedConnection);
  });
}

void MainWindow::forgetSelected() {
  const int row = computers_->currentRow();
  if (row < 0 || row >= static_cast<int>(known_.size())) return;
  const auto& host = known_[static_cast<std::size_t>(row)];
  auto removed = device::KnownHosts(secrets_).forget(shortFingerprint(host.fingerprint));
  if (!removed)
    say(QString::fromStdString(removed.error().text));
  else
    say("Forgot " + QString::fromStdString(removed->name) + "; pair again to connect to it.");
  showComputers();
}

void MainWindow::connectTo(const device::KnownHost& host, std::optional<std::string> address) {
  if (stream_) stream_->close();
  session_.reset();
  displays_.clear();
  appList_.clear();
  running_.clear();
  appsTitle_->setText(QString::fromStdString(host.name));
  say("Connecting to " + QString::fromStdString(host.name) + "…");
  ViewerSession::Events events;
  events.connected = [this](const std::string& name) {
    say("Connected to " + QString::fromStdString(name));
    appsTitle_->setText(QString::fromStdString(name));
    if (!direct_) pages_->setCurrentIndex(1);
    if (options_.open) {
      const std::string target = *std::exchange(options_.open, std::nullopt);
      open(target, target);
    }
  };
  events.displays = [this](const std::vector<DisplayInfo>& displays) {
    displays_ = displays;
    showApps();
  };
  events.apps = [this](const std::vector<AppInfo>& apps) {
    appList_ = apps;
    running_.clear();
    for (const auto& app : apps) {
      if (app.isRunning) running_.push_back(app.bundleID);
    }
    showApps();
  };
  events.running = [this](const std::vector<std::string>& running) {
    running_ = running;
    showApps();
  };
  events.started = [this](const ServerMessage::StreamStarted& started) {
    if (stream_) stream_->streamStarted(started);
  };
  events.stopped = [this](const ServerMessage::StreamStopped& stopped) {
    if (stream_) stream_->streamStopped(stopped.reason);
  };
  events.ended = [this](const std::string& why) {
    if (stream_) stream_->streamStopped(why);
    fail(QString::fromStdString(why));
  };
  auto pictures = pictures_;
  session_ = std::make_unique<ViewerSession>(
      identity_, ViewerSession::Target{host, address, options_.port, deviceName()}, std::move(events),
      [pictures](const DecodedFrame& frame, const device::PictureTimes& times) { pictures->put(frame, times); });
  session_->start();
}

void MainWindow::showApps() {
  apps_->clear();
  for (const auto& display : displays_) {
    auto* item = new QListWidgetItem(QString::fromStdString(display.name) + "\n" + QString::number(display.width) +
                                         "×" + QString::number(display.height),
                                     apps_);
    item->setIcon(QIcon::fromTheme("video-display"));
    item->setData(kBundleRole, QString::fromStdString(std::string(kDisplayPrefix) + std::to_string(display.id)));
  }
  int index = 0;
  for (const auto& app : appList_) {
    const bool running = std::find(running_.begin(), running_.end(), app.bundleID) != running_.end();
    auto* item = new QListWidgetItem(QString::fromStdString(app.name) + (running ? "\n● running" : ""), apps_);
    if (app.icon) {
      QPixmap icon;
      if (icon.loadFromData(app.icon->data(), static_cast<uint>(app.icon->size()), "PNG")) item->setIcon(icon);
    }
    item->setData(kBundleRole, QString::fromStdString(app.bundleID));
    item->setData(kIndexRole, index++);
  }
}

void MainWindow::open(const std::string& bundleID, const std::string& title) {
  if (!session_) return;
  if (stream_) {
    stream_->onClosed = nullptr;
    stream_->close();
  }
  auto* window = new StreamWindow(*session_, pictures_, bundleID, title);
  stream_ = window;
  window->onClosed = [this] {
    if (direct_) QApplication::quit();
  };
  window->show();
}

}  // namespace corvalin::viewer
