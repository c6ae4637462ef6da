#pragma once

#include <QApplication>
#include <QLocale>
#include <cstdlib>

namespace corvalin::testing {

// One QApplication for the whole test binary, on the offscreen platform.
inline QApplication& qtTestApp() {
  static int argc = 1;
  static char name[] = "ui_panel_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    auto* app = new QApplication(argc, argv);
    // Expected texts (dates, lists) are written in US English.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    return app;
  }();
  return *app;
}

}  // namespace corvalin::testing
