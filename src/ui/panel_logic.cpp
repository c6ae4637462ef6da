#include "ui/panel_logic.h"

#include <QDateTime>
#include <QLocale>
#include <QStringList>
#include <algorithm>

#include "security/fingerprint.h"
#include "ui/ui_texts.h"

namespace corvalin::ui {

int formHeight(std::optional<int> availableScreenHeight) {
  if (!availableScreenHeight) return kMaximumFormHeight;
  return std::clamp(*availableScreenHeight - kScreenMargin, 0, kMaximumFormHeight);
}

int countdownSeconds(TimePoint expires, TimePoint now) {
  if (expires <= now) return 0;
  return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(expires - now).count());
}

QString sharingSubtitle(const std::vector<DeviceInfo>& devices) {
  if (devices.empty()) return texts::notSharing();
  QStringList names;
  for (const auto& device : devices) names << QString::fromStdString(device.name);
  return texts::mirroringTo(QLocale().createSeparatedList(names));
}

QString abbreviatedDate(std::chrono::system_clock::time_point time) {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  const QDate date = QDateTime::fromMSecsSinceEpoch(millis).date();
  return QLocale().toString(date, QLocale::ShortFormat);
}

QString relativeTime(std::chrono::system_clock::time_point then, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto seconds = duration_cast<std::chrono::seconds>(now - then).count();
  if (seconds < 60) return texts::justNow();
  if (seconds < 3600) return texts::minutesAgo(static_cast<int>(seconds / 60));
  if (seconds < 86400) return texts::hoursAgo(static_cast<int>(seconds / 3600));
  const auto days = seconds / 86400;
  if (days < 7) return texts::daysAgo(static_cast<int>(days));
  if (days < 30) return texts::weeksAgo(static_cast<int>(days / 7));
  if (days < 365) return texts::monthsAgo(static_cast<int>(days / 30));
  return texts::yearsAgo(static_cast<int>(days / 365));
}

QString pairedDeviceDetail(const PairedDevice& device, std::chrono::system_clock::time_point now) {
  const QString key = QString::fromStdString(shortFingerprint(device.fingerprint));
  const QString date = abbreviatedDate(device.pairedAt);
  if (!device.lastSeen) return texts::pairedDetail(key, date);
  return texts::pairedDetailSeen(key, date, relativeTime(*device.lastSeen, now));
}

}  // namespace corvalin::ui
