#pragma once

#include <string>

namespace corvalin {

// The first DRM render node ("/dev/dri/renderD128"), or empty when there is
// none. Hardware codecs that need a DRM device (VAAPI, QSV) are tried only
// when one exists: probing them without it costs time and fills the
// console with codec errors.
std::string firstRenderNode();

}  // namespace corvalin
