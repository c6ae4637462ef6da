#pragma once

#include <QString>
#include <chrono>
#include <optional>
#include <vector>

#include "security/paired_device.h"
#include "session/device_info.h"
#include "support/dispatch/scheduler.h"

namespace corvalin::ui {

// The panel's rules that do not need a widget, kept apart so they are
// tested as plain functions.

inline constexpr int kPanelWidth = 480;
inline constexpr int kMaximumFormHeight = 700;
inline constexpr int kScreenMargin = 80;
inline constexpr int kQRSide = 220;

// The form's height: the available screen height less 80, at most 700
// (700 when there is no screen).
int formHeight(std::optional<int> availableScreenHeight);

// Whole seconds left until `expires`, truncated toward zero, 0 once past.
int countdownSeconds(TimePoint expires, TimePoint now);

// "Mirroring to A, B and C" or "Not sharing".
QString sharingSubtitle(const std::vector<DeviceInfo>& devices);

// "Key {key} · paired {date}", with " · last used {relative}" once seen.
QString pairedDeviceDetail(const PairedDevice& device, std::chrono::system_clock::time_point now);

// The date in the user's locale's short format ("12/16/26" in en_US).
QString abbreviatedDate(std::chrono::system_clock::time_point time);

// "just now", "5 minutes ago", "yesterday", "3 days ago", then weeks, months
// and years ("last week", "3 months ago", "2 years ago").
QString relativeTime(std::chrono::system_clock::time_point then, std::chrono::system_clock::time_point now);

}  // namespace corvalin::ui
