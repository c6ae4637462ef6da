#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "catalog/fixture_tree.h"
#include "platform/linux/icon_image.h"
#include "platform/linux/icon_theme.h"

namespace corvalin::linux_backend {
namespace {

namespace fs = std::filesystem;
using testing::FixtureTree;

// A decoded PNG as straight RGBA.
RgbaImage decodePNG(const Bytes& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  EXPECT_TRUE(gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr));
  EXPECT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  RgbaImage image;
  if (pixbuf) {
    image.width = gdk_pixbuf_get_width(pixbuf);
    image.height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        const guint8* p = pixels + y * stride + x * channels;
        image.pixels.insert(image.pixels.end(), {p[0], p[1], p[2], channels == 4 ? p[3] : guint8(255)});
      }
    }
  }
  g_object_unref(loader);
  return image;
}

std::uint32_t pixel(const RgbaImage& image, int x, int y) {
  const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Every pixel outside rows [top, bottom) and columns [left, right) is
// (0,0,0,0); every pixel inside is `inside`.
void expectCentred(const RgbaImage& image, int left, int top, int right, int bottom, std::uint32_t inside) {
  ASSERT_EQ(image.width, 128);
  ASSERT_EQ(image.height, 128);
  int wrong = 0;
  for (int y = 0; y < 128; ++y) {
    for (int x = 0; x < 128; ++x) {
      bool in = x >= left && x < right && y >= top && y < bottom;
      if (pixel(image, x, y) != (in ? inside : 0u)) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
}

struct ThemeTree {
  FixtureTree tree;
  IconFolders folders;
  ThemeTree() {
    tree.write("sys/icons/Current/index.theme",
               "[Icon Theme]\nName=Current\nInherits=Parent\nDirectories=48x48/apps,scalable/apps\n\n"
               "[48x48/apps]\nSize=48\nType=Fixed\n\n[scalable/apps]\nSize=64\nMinSize=16\nMaxSize=512\n"
               "Type=Scalable\n");
    tree.write("sys/icons/Parent/index.theme",
               "[Icon Theme]\nName=Parent\nInherits=Current\nDirectories=128x128/apps\n\n"
               "[128x128/apps]\nSize=128\nType=Fixed\n");
    tree.write("sys/icons/hicolor/index.theme",
               "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps,256x256/apps\n\n"
               "[48x48/apps]\nSize=48\nType=Threshold\n\n[256x256/apps]\nSize=256\nType=Threshold\n");
    for (const char* file : {"sys/icons/Current/48x48/apps/both.png", "sys/icons/Parent/128x128/apps/both.png",
                             "sys/icons/Parent/128x128/apps/only-parent.png", "sys/icons/Current/48x48/apps/scal.png",
                             "sys/icons/Current/scalable/apps/scal.svg", "sys/icons/hicolor/48x48/apps/near.png",
                             "sys/icons/hicolor/256x256/apps/near.png", "sys/icons/Current/48x48/apps/ext.svg",
                             "sys/icons/Current/48x48/apps/ext.png", "user/icons/Current/48x48/apps/user-only.png",
                             "sys/pixmaps/pix.xpm", "sys/pixmaps/ext.xpm"}) {
      tree.write(file, "x");
    }
    folders.themeBases = {tree.path("user/icons"), tree.path("sys/icons")};
    folders.fallbacks = {tree.path("sys/pixmaps")};
  }
};

TEST(IconThemeLookup, FollowsThemeChainSizesAndFallbacks) {
  ThemeTree t;
  IconThemeLookup lookup("Current", t.folders);
  EXPECT_EQ(lookup.themeChain(), (std::vector<std::string>{"Current", "Parent", "hicolor"}));
  struct Case {
    const char* icon;
    std::optional<std::string> expected;  // relative to the tree
  } cases[] = {
      {"both", "sys/icons/Current/48x48/apps/both.png"},  // the current theme first, even at another size
      {"only-parent", "sys/icons/Parent/128x128/apps/only-parent.png"},
      {"scal", "sys/icons/Current/scalable/apps/scal.svg"},  // an exact size match beats a closer listing
      {"near", "sys/icons/hicolor/48x48/apps/near.png"},     // 128 is 78 from 48±2, 126 from 256±2
      {"ext", "sys/icons/Current/48x48/apps/ext.png"},       // png before svg before xpm
      {"user-only", "user/icons/Current/48x48/apps/user-only.png"},
      {"pix", "sys/pixmaps/pix.xpm"},
      {"absent", std::nullopt},
      {"../pixmaps/pix", std::nullopt},
      {"apps/both", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = lookup.find(c.icon, 128);
    if (c.expected) {
      EXPECT_EQ(found, t.tree.path(*c.expected)) << c.icon;
    } else {
      EXPECT_EQ(found, std::nullopt) << c.icon;
    }
  }
  EXPECT_EQ(lookup.find(t.tree.path("sys/pixmaps/pix.xpm").string(), 128), t.tree.path("sys/pixmaps/pix.xpm"));
  EXPECT_EQ(lookup.find(t.tree.path("sys/pixmaps/none.png").string(), 128), std::nullopt);
}

TEST(IconThemeLookup, UnknownThemeFallsBackToHicolor) {
  ThemeTree t;
  IconThemeLookup lookup("NoSuchTheme", t.folders);
  EXPECT_EQ(lookup.themeChain(), (std::vector<std::string>{"hicolor"}));
  EXPECT_EQ(lookup.find("both", 128), std::nullopt);
  EXPECT_EQ(lookup.find("near", 48), t.tree.path("sys/icons/hicolor/48x48/apps/near.png"));
}

TEST(RenderIconImage, FitsCentresAndPadsEveryFormat) {
  FixtureTree tree;
  tree.png("wide.png", 64, 32, 0xff0000ff);
  tree.png("tall.png", 20, 80, 0x00ff00ff);
  tree.svg("wide.svg", 100, 50, "#0000ff");
  tree.xpm("red.xpm");

  struct Case {
    const char* file;
    int left, top, right, bottom;
    std::uint32_t colour;
  } cases[] = {
      {"wide.png", 0, 32, 128, 96, 0xff0000ff},
      {"tall.png", 48, 0, 80, 128, 0x00ff00ff},
      {"wide.svg", 0, 32, 128, 96, 0x0000ffff},
      {"red.xpm", 0, 32, 128, 96, 0xff0000ff},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto image = renderIconImage(tree.path(c.file));
    ASSERT_TRUE(image);
    auto png = encodePNG(*image);
    ASSERT_TRUE(png);
    RgbaImage decoded = decodePNG(*png);
    expectCentred(decoded, c.left, c.top, c.right, c.bottom, c.colour);
  }
}

TEST(RenderIconImage, RefusesMissingAndBrokenFiles) {
  FixtureTree tree;
  tree.png("good.png", 16, 16, 0xffffffff);
  std::ifstream in(tree.path("good.png"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  tree.write("truncated.png", bytes.substr(0, bytes.size() / 2));
  tree.write("garbage.png", "definitely not an image");
  tree.write("broken.svg", "<svg xmlns='http://www.w3.org/2000/svg'><rect");
  tree.write("empty.png", "");
  for (const char* file : {"missing.png", "truncated.png", "garbage.png", "broken.svg", "empty.png"}) {
    EXPECT_EQ(renderIconImage(tree.path(file)), std::nullopt) << file;
  }
  EXPECT_NE(renderIconImage(tree.path("good.png")), std::nullopt);
}

RgbaImage randomImage(int colours, bool opaque, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint32_t> palette;
  for (int i = 0; i < colours; ++i) palette.push_back(random() | (opaque ? 0xffu : 0u));
  RgbaImage image{128, 128, {}};
  for (int i = 0; i < 128 * 128; ++i) {
    std::uint32_t c = palette[random() % palette.size()];
    if ((c & 0xff) == 0) c = 0;  // the renderer's rule: no colour under full transparency
    image.pixels.insert(image.pixels.end(),
                        {std::uint8_t(c >> 24), std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c)});
  }
  return image;
}

TEST(EncodePNG, ReductionsAreLossless) {
  struct Case {
    const char* name;
    int colours;
    bool opaque;
    int colourType;  // IHDR byte: 2 RGB, 3 palette, 6 RGBA
  } cases[] = {
      {"two colours", 2, false, 3},           {"12 colours", 12, false, 3},
      {"256 colours", 256, false, 3},         {"4000 translucent colours", 4000, false, 6},
      {"4000 opaque colours", 4000, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RgbaImage image = randomImage(c.colours, c.opaque, 42);
    auto png = encodePNG(image);
    ASSERT_TRUE(png);
    ASSERT_GT(png->size(), 26u);
    EXPECT_EQ((*png)[25], c.colourType);
    RgbaImage decoded = decodePNG(*png);
    EXPECT_EQ(decoded.width, 128);
    EXPECT_EQ(decoded.pixels, image.pixels);
    auto plain = encodePNG(image, PngOptions{9, false});
    ASSERT_TRUE(plain);
    EXPECT_EQ((*plain)[25], 6);
    EXPECT_EQ(decodePNG(*plain).pixels, image.pixels);
  }
}

TEST(EncodePNG, RefusesMalformedImages) {
  EXPECT_EQ(encodePNG(RgbaImage{0, 0, {}}), std::nullopt);
  EXPECT_EQ(encodePNG(RgbaImage{2, 2, std::vector<std::uint8_t>(15)}), std::nullopt);
}

}  // namespace
}  // namespace corvalin::linux_backend
