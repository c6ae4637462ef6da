#include "media/render_node.h"

#include <filesystem>

namespace corvalin {

std::string firstRenderNode() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (entry.path().filename().string().starts_with("renderD")) return entry.path().string();
  }
  return {};
}

}  // namespace corvalin
