#include "catalog/fixture_tree.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdlib.h>

#include <fstream>
#include <stdexcept>

namespace corvalin::testing {

namespace fs = std::filesystem;

FixtureTree::FixtureTree() {
  std::string pattern = (fs::temp_directory_path() / "corvalin-catalog-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
}

FixtureTree::~FixtureTree() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void FixtureTree::write(const std::string& relative, const std::string& text) const {
  fs::path file = root_ / relative;
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

void FixtureTree::desktop(const std::string& relative, const std::string& body) const {
  write(relative, "[Desktop Entry]\nType=Application\n" + body);
}

void FixtureTree::png(const std::string& relative, int width, int height, std::uint32_t rgba) const {
  fs::path file = root_ / relative;
  fs::create_directories(file.parent_path());
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, rgba);
  bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  if (!saved) throw std::runtime_error("cannot save " + file.string());
}

void FixtureTree::svg(const std::string& relative, int width, int height, const std::string& colour) const {
  write(relative, "<svg xmlns='http://www.w3.org/2000/svg' width='" + std::to_string(width) + "' height='" +
                      std::to_string(height) + "' viewBox='0 0 " + std::to_string(width) + " " +
                      std::to_string(height) + "'><rect width='100%' height='100%' fill='" + colour + "'/></svg>\n");
}

void FixtureTree::xpm(const std::string& relative) const {
  write(relative,
        "/* XPM */\nstatic char * icon_xpm[] = {\n\"4 2 2 1\",\n\"r c #FF0000\",\n\". c None\",\n\"rrrr\",\n"
        "\"rrrr\"};\n");
}

}  // namespace corvalin::testing
