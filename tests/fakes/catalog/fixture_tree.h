#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace corvalin::testing {

// A temporary folder for one test's XDG tree, removed at the end.
class FixtureTree {
 public:
  FixtureTree();
  ~FixtureTree();
  FixtureTree(const FixtureTree&) = delete;
  FixtureTree& operator=(const FixtureTree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path path(const std::string& relative) const { return root_ / relative; }

  // Writes text, creating folders.
  void write(const std::string& relative, const std::string& text) const;
  // A desktop entry: "[Desktop Entry]\nType=Application\n" + body.
  void desktop(const std::string& relative, const std::string& body) const;
  // A solid-colour PNG (RGBA) of the given size.
  void png(const std::string& relative, int width, int height, std::uint32_t rgba) const;
  // A solid-colour square SVG with the given size attributes.
  void svg(const std::string& relative, int width, int height, const std::string& colour) const;
  // A 4 x 2 XPM, opaque red (its palette also defines a transparent colour).
  void xpm(const std::string& relative) const;

 private:
  std::filesystem::path root_;
};

}  // namespace corvalin::testing
