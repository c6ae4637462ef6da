#include "ui/panel_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include "ui/brand_mark.h"
#include "ui/pairing_code_view.h"
#include "ui/panel_logic.h"
#include "ui/ui_texts.h"

namespace corvalin::ui {

namespace {

const QColor kOrange{230, 126, 34};

bool darkPalette(const QPalette& palette) {
  return palette.color(QPalette::Window).lightness() < 128;
}
QColor accentTeal(const QPalette& palette) {
  return darkPalette(palette) ? kBrandTeal : kAccentTealLight;
}
// The tray sits on the desktop's panel, which follows the theme's window
// colour (not its text colour, which some themes keep dark on dark panels):
// the application's palette, not the panel window's.
QColor trayInk(const QPalette& palette) {
  return darkPalette(palette) ? kBrandWhite : kBrandNavy;
}

QFont scaledFont(const QFont& base, double factor, bool bold = false) {
  QFont font = base;
  font.setPointSizeF(base.pointSizeF() * factor);
  if (bold) font.setBold(true);
  return font;
}

// A problem the person should see: wrapped, orange, never read as markup.
QLabel* warningLabel() {
  auto* label = new QLabel;
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, kOrange);
  label->setPalette(palette);
  label->hide();
  return label;
}

void showProblem(QLabel* label, const std::optional<std::string>& problem) {
  label->setText(problem ? QString::fromStdString(*problem) : QString());
  label->setVisible(problem.has_value());
}

QLabel* captionLabel(const QString& text) {
  auto* label = new QLabel(text);
  label->setFont(scaledFont(label->font(), 0.85));
  label->setForegroundRole(QPalette::PlaceholderText);
  label->setWordWrap(true);
  return label;
}

// Replaces every child of `holder` with a fresh layout's worth of rows.
QVBoxLayout* clearRows(QWidget* holder) {
  auto* layout = static_cast<QVBoxLayout*>(holder->layout());
  while (auto* item = layout->takeAt(0)) {
    if (auto* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  return layout;
}

// Rows added to a panel already on screen are shown at once, not with the
// next event, so what the panel shows is current when refresh() returns.
void addRow(QVBoxLayout* rows, QWidget* row) {
  rows->addWidget(row);
  row->show();
}

QWidget* rowHolder() {
  auto* holder = new QWidget;
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  return holder;
}

// Name over a caption (and a note), a flexible space, then an optional
// button. Names come from devices: shown as plain text, never as markup.
QWidget* deviceRow(const QString& name, const QString& detail, QPushButton* button, const QString& note = {}) {
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  auto* column = new QVBoxLayout;
  column->setSpacing(1);
  auto* title = new QLabel(name);
  title->setTextFormat(Qt::PlainText);
  column->addWidget(title);
  column->addWidget(captionLabel(detail));
  if (!note.isEmpty()) {
    auto* noteLabel = captionLabel(note);
    noteLabel->setTextFormat(Qt::PlainText);
    column->addWidget(noteLabel);
  }
  line->addLayout(column, 1);
  if (button) line->addWidget(button, 0, Qt::AlignVCenter);
  return row;
}

QPixmap permissionIcon(bool granted, const QColor& accent) {
  const int side = 18;
  QPixmap pixmap(side * 2, side * 2);
  pixmap.setDevicePixelRatio(2);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  if (granted) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(accent);
    painter.drawEllipse(QRectF(1, 1, side - 2, side - 2));
    QPen tick(Qt::white, 2);
    tick.setCapStyle(Qt::RoundCap);
    tick.setJoinStyle(Qt::RoundJoin);
    painter.setPen(tick);
    QPainterPath path;
    path.moveTo(5, 9.5);
    path.lineTo(8, 12.5);
    path.lineTo(13, 6);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
  } else {
    painter.setPen(Qt::NoPen);
    painter.setBrush(kOrange);
    QPainterPath triangle;
    triangle.moveTo(side / 2.0, 1.5);
    triangle.lineTo(side - 1, side - 2);
    triangle.lineTo(1, side - 2);
    triangle.closeSubpath();
    painter.drawPath(triangle);
    painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(side / 2.0, 7), QPointF(side / 2.0, 11));
    painter.drawPoint(QPointF(side / 2.0, 14));
  }
  return pixmap;
}

}  // namespace

struct PanelWindow::Section {
  QWidget* root;
  QVBoxLayout* rows;
  QLabel* header;
  QLabel* footer;
};

PanelWindow::PanelWindow(PanelModel& model, PanelContext context)
    : QWidget(nullptr), model_(model), context_(std::move(context)) {
  setWindowTitle(texts::appName());
  setAttribute(Qt::WA_QuitOnClose, false);
  if (!context_.availableScreenHeight) {
    context_.availableScreenHeight = []() -> std::optional<int> {
      if (auto* screen = QGuiApplication::primaryScreen()) return screen->availableGeometry().height();
      return std::nullopt;
    };
  }
  if (!context_.clipboard) context_.clipboard = QGuiApplication::clipboard();
  clipboard_ = std::make_unique<SecretClipboard>(context_.clipboard, context_.main, context_.scheduler);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  scroll_ = new QScrollArea;
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* formWidget = new QWidget;
  formWidget->setObjectName(QStringLiteral("form"));
  form_ = new QVBoxLayout(formWidget);
  form_->setContentsMargins(16, 12, 16, 12);
  form_->setSpacing(6);
  scroll_->setWidget(formWidget);
  outer->addWidget(scroll_);

  // Beside the footer, where it is seen whichever switch was changed.
  settingsProblem_ = warningLabel();
  settingsProblem_->setContentsMargins(16, 6, 16, 0);
  outer->addWidget(settingsProblem_);

  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  outer->addWidget(divider);

  auto* footer = new QWidget;
  auto* footerRow = new QHBoxLayout(footer);
  footerRow->setContentsMargins(16, 10, 16, 10);
  summary_ = captionLabel(QString());
  summary_->setWordWrap(false);
  footerRow->addWidget(summary_, 0, Qt::AlignVCenter);
  footerRow->addStretch(1);
  disconnectAll_ = new QPushButton(texts::disconnectAll());
  connect(disconnectAll_, &QPushButton::clicked, this, [this] { model_.disconnectAll(); });
  footerRow->addWidget(disconnectAll_, 0, Qt::AlignVCenter);
  auto* quit = new QPushButton(texts::quit());
  quit->setShortcut(QKeySequence::Quit);
  connect(quit, &QPushButton::clicked, this, [this] {
    if (onQuit) onQuit();
  });
  footerRow->addWidget(quit, 0, Qt::AlignVCenter);
  outer->addWidget(footer);

  // Status block.
  {
    auto section = addSection(QString(), QString());
    buildStatusBlock(section.rows);
  }
  // Pairing.
  {
    auto section = addSection(texts::pairingHeader(), texts::pairingFooter());
    pairingRows_ = rowHolder();
    section.rows->addWidget(pairingRows_);
    pairButton_ = new QPushButton(texts::pairNewDevice());
    pairButton_->setIcon(QIcon::fromTheme(QStringLiteral("view-barcode-qr")));
    connect(pairButton_, &QPushButton::clicked, this, [this] { model_.openPairing(); });
    pairingRows_->layout()->addWidget(pairButton_);
    pairingView_ = new PairingCodeView(context_.main, context_.scheduler);
    pairingView_->onCopy = [this](const QString& link) { clipboard_->copy(link); };
    pairingView_->onCancel = [this] { model_.cancelPairing(); };
    pairingView_->hide();
    pairingRows_->layout()->addWidget(pairingView_);
    pairingProblem_ = warningLabel();
    section.rows->addWidget(pairingProblem_);
  }
  {
    auto section = addSection(texts::pairedHeader(), QString());
    pairedRows_ = rowHolder();
    section.rows->addWidget(pairedRows_);
  }
  {
    auto section = addSection(texts::connectedHeader(), QString());
    connectedRows_ = rowHolder();
    section.rows->addWidget(connectedRows_);
  }
  {
    auto section = addSection(texts::securityHeader(), texts::securityFooter());
    advertise_ = new QCheckBox(texts::advertiseSwitch());
    ask_ = new QCheckBox(texts::askSwitch());
    publicNetworks_ = new QCheckBox(texts::publicSwitch());
    connect(advertise_, &QCheckBox::toggled, this, [this](bool on) { model_.setAdvertiseNearby(on); });
    connect(ask_, &QCheckBox::toggled, this, [this](bool on) { model_.setAskEveryConnection(on); });
    connect(publicNetworks_, &QCheckBox::toggled, this, [this](bool on) { model_.setAllowPublicNetworks(on); });
    section.rows->addWidget(advertise_);
    section.rows->addWidget(ask_);
    section.rows->addWidget(publicNetworks_);
    auto* reset = new QPushButton(texts::resetKey());
    reset->setObjectName(QStringLiteral("destructive"));
    connect(reset, &QPushButton::clicked, this, [this] { model_.resetIdentity(); });
    section.rows->addWidget(reset, 0, Qt::AlignLeft);
  }
  {
    const auto& reason = context_.sharperUnavailableReason;
    auto section =
        addSection(texts::pictureHeader(),
                   reason ? texts::sharperUnavailableFooter(QString::fromStdString(*reason)) : texts::sharperFooter());
    sharper_ = new QCheckBox(texts::sharperSwitch());
    sharper_->setEnabled(!reason);
    connect(sharper_, &QCheckBox::toggled, this, [this](bool on) { model_.setSharperWindows(on); });
    section.rows->addWidget(sharper_);
  }
  {
    auto section = addSection(texts::permissionsHeader(), QString());
    permissionRows_ = rowHolder();
    section.rows->addWidget(permissionRows_);
  }
  {
    auto section = addSection(texts::addressesHeader(52400), texts::addressesFooter(false));
    addressesHeader_ = section.header;
    addressesFooter_ = section.footer;
    addressRows_ = rowHolder();
    section.rows->addWidget(addressRows_);
  }
  form_->addStretch(1);

  applyPalette();
  setFixedWidth(kPanelWidth);
  model_.setOnChange([this] { refresh(); });
  refresh();
}

PanelWindow::~PanelWindow() {
  model_.setOnChange(nullptr);
}

PanelWindow::Section PanelWindow::addSection(const QString& header, const QString& footer) {
  auto* root = new QWidget;
  auto* column = new QVBoxLayout(root);
  column->setContentsMargins(0, header.isEmpty() ? 0 : 8, 0, 4);
  column->setSpacing(4);
  QLabel* headerLabel = nullptr;
  if (!header.isEmpty()) {
    headerLabel = new QLabel(header);
    headerLabel->setFont(scaledFont(headerLabel->font(), 0.9, true));
    headerLabel->setForegroundRole(QPalette::PlaceholderText);
    headerLabel->setContentsMargins(8, 0, 0, 0);
    column->addWidget(headerLabel);
  }
  auto* box = new QFrame;
  box->setObjectName(QStringLiteral("sectionBox"));
  auto* rows = new QVBoxLayout(box);
  rows->setContentsMargins(12, 10, 12, 10);
  rows->setSpacing(8);
  column->addWidget(box);
  QLabel* footerLabel = nullptr;
  if (!footer.isEmpty()) {
    footerLabel = captionLabel(footer);
    footerLabel->setContentsMargins(8, 0, 8, 0);
    column->addWidget(footerLabel);
  }
  form_->addWidget(root);
  return {root, rows, headerLabel, footerLabel};
}

void PanelWindow::buildStatusBlock(QVBoxLayout* rows) {
  auto* head = new QHBoxLayout;
  head->setSpacing(12);
  auto* mark = new BrandMarkWidget(BrandMarkStyle{kBrandNavy, true});
  mark->setFixedSize(44, 44);
  head->addWidget(mark, 0, Qt::AlignVCenter);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  auto* title = new QLabel(texts::appName());
  title->setFont(scaledFont(title->font(), 1.35, true));
  titles->addWidget(title);
  subtitle_ = new QLabel;
  subtitle_->setTextFormat(Qt::PlainText);
  subtitle_->setFont(scaledFont(subtitle_->font(), 0.95));
  subtitle_->setForegroundRole(QPalette::PlaceholderText);
  subtitle_->setWordWrap(true);
  titles->addWidget(subtitle_);
  head->addLayout(titles, 1);
  badge_ = new QLabel;
  badge_->setObjectName(QStringLiteral("badge"));
  head->addWidget(badge_, 0, Qt::AlignVCenter);
  rows->addLayout(head);
  startFailure_ = warningLabel();
  rows->addWidget(startFailure_);

  auto labelled = [&](const QString& name, QLabel*& value) {
    auto* line = new QHBoxLayout;
    auto* label = new QLabel(name);
    if (!statusName_) statusName_ = label;
    line->addWidget(label, 0, Qt::AlignTop);
    value = new QLabel;
    value->setWordWrap(true);
    value->setAlignment(Qt::AlignRight | Qt::AlignTop);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    value->setForegroundRole(QPalette::PlaceholderText);
    line->addWidget(value, 1);
    rows->addLayout(line);
  };
  labelled(texts::statusLabel(), status_);
  bonjourProblem_ = new QLabel;
  bonjourProblem_->setWordWrap(true);
  bonjourProblem_->setFont(scaledFont(bonjourProblem_->font(), 0.95));
  {
    QPalette palette = bonjourProblem_->palette();
    palette.setColor(QPalette::WindowText, kOrange);
    bonjourProblem_->setPalette(palette);
  }
  rows->addWidget(bonjourProblem_);
  labelled(texts::keyLabel(), identity_);
  if (context_.waylandSession) {
    auto* wayland = new QLabel(texts::waylandNotice());
    wayland->setWordWrap(true);
    QPalette palette = wayland->palette();
    palette.setColor(QPalette::WindowText, kOrange);
    wayland->setPalette(palette);
    rows->addWidget(wayland);
  }
}

void PanelWindow::applyPalette() {
  const QColor accent = accentTeal(palette());
  QColor pill = kBrandTeal;
  pill.setAlphaF(0.18);
  setStyleSheet(QStringLiteral("QFrame#sectionBox { background: palette(base); border-radius: 8px; }"
                               "QWidget#form { background: palette(window); }"
                               "QLabel#badge { color: %1; background: rgba(%2, %3, %4, 0.18); border-radius: 10px;"
                               " padding: 4px 10px; font-weight: 600; }"
                               "QPushButton#destructive { color: #d0312d; }")
                    .arg(accent.name())
                    .arg(pill.red())
                    .arg(pill.green())
                    .arg(pill.blue()));
  badge_->setText(QStringLiteral("<span style=\"font-size:7pt\">\u25cf</span>&nbsp;") + texts::sharingBadge());
  badge_->setFont(scaledFont(font(), 0.85, true));
}

void PanelWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange && badge_) {
    applyPalette();
    if (shown_) rebuildPermissions(*shown_);
  }
}

bool PanelWindow::eventFilter(QObject* watched, QEvent* event) {
  // A new theme (the application's palette, announced to the application
  // object): the tray icon is drawn again for its background.
  const auto type = event->type();
  if (tray_ && watched == QCoreApplication::instance() &&
      (type == QEvent::ApplicationPaletteChange || type == QEvent::ThemeChange)) {
    traySharing_.reset();
    updateTray(shown_ && !shown_->devices.empty());
  }
  return QWidget::eventFilter(watched, event);
}

int PanelWindow::formHeight() const {
  return ui::formHeight(context_.availableScreenHeight());
}

void PanelWindow::refresh() {
  const PanelState state = model_.state();
  const bool sharing = !state.devices.empty();
  const int count = static_cast<int>(state.devices.size());

  // A failed start is the state: said in the header, with what to do,
  // instead of the raw status (the log has that).
  const auto& failure = state.startFailure;
  subtitle_->setText(failure ? QString::fromStdString(failure->headline) : sharingSubtitle(state.devices));
  if (failure) {
    QPalette palette = subtitle_->palette();
    palette.setColor(QPalette::WindowText, kOrange);
    subtitle_->setPalette(palette);
  }
  subtitle_->setForegroundRole(failure ? QPalette::WindowText : QPalette::PlaceholderText);
  showProblem(startFailure_, failure ? std::optional(failure->advice) : std::nullopt);
  badge_->setVisible(sharing);
  status_->setText(QString::fromStdString(state.status));
  statusName_->setVisible(!failure);
  status_->setVisible(!failure);
  // Discovery problems matter only while this computer means to be visible.
  bonjourProblem_->setVisible(state.bonjourProblem.has_value() && state.advertiseNearby);
  bonjourProblem_->setText(state.bonjourProblem ? QString::fromStdString(*state.bonjourProblem) : QString());
  identity_->setText(state.identityDescription.empty() ? texts::none()
                                                       : QString::fromStdString(state.identityDescription));
  showProblem(pairingProblem_, state.pairingProblem);
  showProblem(settingsProblem_, state.settingsProblem);

  updatePairing(state);
  if (!shown_ || shown_->paired != state.paired) rebuildPaired(state);
  if (!shown_ || shown_->devices != state.devices) rebuildConnected(state);
  if (!shown_ || shown_->addresses != state.addresses || shown_->port != state.port) rebuildAddresses(state);
  addressesFooter_->setText(texts::addressesFooter(state.advertiseNearby));
  if (!shown_ || shown_->screenCapture != state.screenCapture || shown_->input != state.input ||
      shown_->desktopExtension != state.desktopExtension || shown_->localNetwork != state.localNetwork ||
      shown_->advertiseNearby != state.advertiseNearby) {
    rebuildPermissions(state);
  }

  // Switches follow the settings without calling back into the model.
  for (auto [box, value] :
       {std::pair{advertise_, state.advertiseNearby}, std::pair{ask_, state.askEveryConnection},
        std::pair{publicNetworks_, state.allowPublicNetworks}, std::pair{sharper_, state.sharperWindows}}) {
    if (box->isChecked() != value) {
      QSignalBlocker block(box);
      box->setChecked(value);
    }
  }

  summary_->setText(texts::sharingSummary(count));
  disconnectAll_->setVisible(sharing);
  scroll_->setFixedHeight(formHeight());
  updateTray(sharing);
  shown_ = state;
  if (onRefreshed) onRefreshed();
}

void PanelWindow::updatePairing(const PanelState& state) {
  pairButton_->setVisible(!state.pairing);
  // A code for a port nobody serves would only fail on the device.
  pairButton_->setEnabled(state.serving);
  if (state.pairing) {
    pairingView_->setWindow(*state.pairing);
    pairingView_->show();
  } else {
    pairingView_->hide();
  }
}

void PanelWindow::rebuildPaired(const PanelState& state) {
  auto* rows = clearRows(pairedRows_);
  if (state.paired.empty()) {
    addRow(rows, captionLabel(texts::none()));
    return;
  }
  const auto now = context_.wallClock();
  for (const auto& device : state.paired) {
    auto* remove = new QPushButton(texts::remove());
    remove->setObjectName(QStringLiteral("destructive"));
    connect(remove, &QPushButton::clicked, this, [this, device] { askRemove(device); });
    addRow(rows, deviceRow(QString::fromStdString(device.name), pairedDeviceDetail(device, now), remove));
  }
}

void PanelWindow::rebuildConnected(const PanelState& state) {
  auto* rows = clearRows(connectedRows_);
  if (state.devices.empty()) {
    addRow(rows, captionLabel(texts::none()));
    return;
  }
  for (const auto& device : state.devices) {
    auto* disconnect = new QPushButton(texts::disconnect());
    connect(disconnect, &QPushButton::clicked, this, [this, id = device.id] { model_.disconnect(id); });
    const QString detail = device.appName ? QString::fromStdString(*device.appName)
                           : device.app   ? QString::fromStdString(*device.app)
                                          : texts::browsingApps();
    const QString claimed =
        device.claimedName ? texts::claimedName(QString::fromStdString(*device.claimedName)) : QString();
    addRow(rows, deviceRow(QString::fromStdString(device.name), detail, disconnect, claimed));
  }
}

void PanelWindow::rebuildAddresses(const PanelState& state) {
  addressesHeader_->setText(texts::addressesHeader(state.port));
  auto* rows = clearRows(addressRows_);
  if (state.addresses.empty()) {
    addRow(rows, captionLabel(texts::none()));
    return;
  }
  for (const auto& address : state.addresses) {
    auto* label = new QLabel(QString::fromStdString(address));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    addRow(rows, label);
  }
}

void PanelWindow::rebuildPermissions(const PanelState& state) {
  auto* rows = clearRows(permissionRows_);
  const QColor accent = accentTeal(palette());
  struct Permission {
    QString title, detail, fix;
    bool granted;
    bool fixMatters = true;
  };
  // The Avahi service matters only while this computer announces itself.
  // Only GNOME on Wayland has a desktop part of its own (the extension), and
  // there capture and input are Mutter's, not the X server's.
  const bool gnome = state.desktopExtension.has_value();
  std::vector<Permission> permissions = {
      {texts::screenCaptureTitle(), texts::screenCaptureDetail(gnome), texts::screenCaptureFix(gnome),
       state.screenCapture},
      {texts::inputTitle(), texts::inputDetail(gnome), texts::inputFix(gnome), state.input},
  };
  // Only where the desktop needs a part of its own (GNOME: our extension).
  if (const auto& extension = state.desktopExtension) {
    const QString id = QString::fromStdString(extension->id);
    permissions.push_back({texts::extensionTitle(), texts::extensionDetail(id),
                           texts::extensionFix(extension->state, id),
                           extension->state == DesktopExtension::State::running});
  }
  permissions.push_back({texts::localNetworkTitle(), texts::localNetworkDetail(), texts::localNetworkFix(),
                         state.localNetwork == LocalNetworkAccess::State::granted, state.advertiseNearby});
  for (const auto& permission : permissions) {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel;
    icon->setPixmap(permissionIcon(permission.granted, accent));
    icon->setAccessibleName(permission.granted ? QStringLiteral("granted") : QStringLiteral("missing"));
    line->addWidget(icon, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(1);
    column->addWidget(new QLabel(permission.title));
    column->addWidget(captionLabel(permission.detail));
    // Nothing here can grant these: say what to do instead.
    if (!permission.granted && permission.fixMatters) {
      auto* fix = captionLabel(permission.fix);
      fix->setTextInteractionFlags(Qt::TextSelectableByMouse);
      fix->setForegroundRole(QPalette::WindowText);
      column->addWidget(fix);
    }
    line->addLayout(column, 1);
    addRow(rows, row);
  }
}

void PanelWindow::askRemove(const PairedDevice& device) {
  confirmUnpair_ = device;
  if (removeDialog_) removeDialog_->deleteLater();
  removeDialog_ = new QMessageBox(QMessageBox::Warning, texts::removeTitle(QString::fromStdString(device.name)),
                                  texts::removeTitle(QString::fromStdString(device.name)), QMessageBox::NoButton, this);
  removeDialog_->setTextFormat(Qt::PlainText);
  removeDialog_->setInformativeText(texts::removeMessage());
  auto* remove = removeDialog_->addButton(texts::remove(), QMessageBox::DestructiveRole);
  auto* cancel = removeDialog_->addButton(texts::cancel(), QMessageBox::RejectRole);
  removeDialog_->setDefaultButton(cancel);
  removeDialog_->setEscapeButton(cancel);
  QMessageBox* dialog = removeDialog_;
  connect(dialog, &QMessageBox::finished, this, [this, dialog, remove] {
    const bool removing = dialog->clickedButton() == remove;
    const auto device = confirmUnpair_;
    confirmUnpair_.reset();
    if (removeDialog_ == dialog) removeDialog_ = nullptr;
    dialog->deleteLater();
    if (removing && device) model_.removeDevice(device->fingerprint);
  });
  dialog->open();
}

void PanelWindow::prepareToShow() {
  ensurePolished();
  adjustSize();
  winId();
  (void)grab();
}

void PanelWindow::showPanel() {
  show();
  raise();
  activateWindow();
}

void PanelWindow::togglePanel() {
  if (isVisible()) {
    hide();
  } else {
    showPanel();
  }
}

void PanelWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  const bool trayShown =
      tray_ && (context_.trayAvailable ? context_.trayAvailable() : QSystemTrayIcon::isSystemTrayAvailable());
  if (trayShown) {
    // The tray icon brings it back: the server keeps running.
    hide();
    return;
  }
  if (!shown_ || shown_->devices.empty()) {
    if (onQuit) onQuit();
    return;
  }
  askQuit();
}

void PanelWindow::askQuit() {
  if (quitDialog_) {
    quitDialog_->raise();
    quitDialog_->activateWindow();
    return;
  }
  quitDialog_ =
      new QMessageBox(QMessageBox::Warning, texts::quitTitle(), texts::quitTitle(), QMessageBox::NoButton, this);
  quitDialog_->setInformativeText(texts::quitMessage());
  auto* quit = quitDialog_->addButton(texts::quitButton(), QMessageBox::AcceptRole);
  auto* cancel = quitDialog_->addButton(texts::cancel(), QMessageBox::RejectRole);
  quitDialog_->setDefaultButton(cancel);
  quitDialog_->setEscapeButton(cancel);
  QMessageBox* dialog = quitDialog_;
  connect(dialog, &QMessageBox::finished, this, [this, dialog, quit] {
    const bool quitting = dialog->clickedButton() == quit;
    if (quitDialog_ == dialog) quitDialog_ = nullptr;
    dialog->deleteLater();
    if (quitting && onQuit) onQuit();
  });
  dialog->open();
}

void PanelWindow::enableTray() {
  if (tray_) return;
  tray_ = new QSystemTrayIcon(this);
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) togglePanel();
  });
  auto* menu = new QMenu(this);
  menu->addAction(texts::showPanel(), this, [this] { showPanel(); });
  menu->addAction(texts::quit(), this, [this] {
    if (onQuit) onQuit();
  });
  tray_->setContextMenu(menu);
  QCoreApplication::instance()->installEventFilter(this);
  traySharing_.reset();
  updateTray(shown_ && !shown_->devices.empty());
  tray_->show();
}

void PanelWindow::updateTray(bool sharing) {
  if (!tray_ || traySharing_ == sharing) return;
  traySharing_ = sharing;
  tray_->setIcon(trayIcon(sharing, trayInk(QGuiApplication::palette())));
  tray_->setToolTip(texts::trayDescription(sharing));
}

QStringList PanelWindow::visibleTexts() const {
  QStringList result;
  for (auto* widget : findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(this)) continue;
    if (auto* label = qobject_cast<QLabel*>(widget); label && !label->text().isEmpty()) {
      result << label->text();
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      result << button->text();
    }
  }
  return result;
}

}  // namespace corvalin::ui
