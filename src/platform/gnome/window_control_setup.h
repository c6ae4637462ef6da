#pragma once

#include "platform/desktop_extension.h"

namespace corvalin::gnome {

// Where our window-control extension stands in this GNOME session: installed
// (a metadata.json in gnome-shell/extensions/<uuid> under the user's or a
// system data folder), enabled (listed in org.gnome.shell's
// enabled-extensions) and, given by the caller, answering on the bus.
DesktopExtension windowControlSetup(bool running);

}  // namespace corvalin::gnome
