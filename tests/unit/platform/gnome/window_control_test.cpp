#include "platform/gnome/window_control.h"

#include <gtest/gtest.h>

namespace corvalin::gnome {
namespace {

struct VariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Held = std::unique_ptr<GVariant, VariantDeleter>;

Held parse(const char* text) {
  GError* error = nullptr;
  GVariant* v = g_variant_parse(nullptr, text, nullptr, nullptr, &error);
  EXPECT_TRUE(v) << (error ? error->message : "");
  if (error) g_error_free(error);
  return Held(v ? g_variant_ref_sink(v) : nullptr);
}

TEST(WindowControlTest, ReadsEveryFieldOfAListedWindow) {
  const auto reply = parse(
      "([{'id': <uint64 6442450945>, 'pid': <1234>, 'client-type': <uint32 1>, 'frame': <(10, 20, 640, 437)>, "
      "'buffer': <(0, 12, 660, 455)>, 'client': <(10, 56, 640, 401)>, 'focus': <true>, 'minimized': <false>, "
      "'showing': <true>, "
      "'capturable': <true>, 'title': <'Calc'>, 'wm-class': <'Calc-app'>, 'wm-instance': <'calc-app'>, "
      "'app-id': <'org.example.Calc.desktop'>}],)");
  const auto windows = parseWindowList(reply.get());
  ASSERT_EQ(windows.size(), 1u);
  const ShellWindow& w = windows[0];
  // A 64-bit id survives whole: it is what RecordWindow takes.
  EXPECT_EQ(w.id, 6442450945u);
  EXPECT_EQ(w.pid, 1234);
  EXPECT_TRUE(w.x11);
  EXPECT_EQ(w.frame, (Rect{10, 20, 640, 437}));
  EXPECT_EQ(w.buffer, (Rect{0, 12, 660, 455}));
  EXPECT_EQ(w.client, (Rect{10, 56, 640, 401}));
  EXPECT_TRUE(w.focus);
  EXPECT_FALSE(w.minimized);
  EXPECT_TRUE(w.showing);
  EXPECT_TRUE(w.capturable);
  EXPECT_EQ(w.title, "Calc");
  EXPECT_EQ(w.wmClass, "Calc-app");
  EXPECT_EQ(w.wmInstance, "calc-app");
  EXPECT_EQ(w.appID, "org.example.Calc.desktop");
}

TEST(WindowControlTest, LeavesOutEntriesWithoutIdAndDefaultsTheRest) {
  // An entry without an id cannot be addressed; wrong types are ignored, a
  // negative pid means none.
  const auto reply =
      parse("([{'pid': <5>}, {'id': <uint64 7>, 'pid': <-1>, 'frame': <'not a rect'>, 'focus': <uint32 1>}],)");
  const auto windows = parseWindowList(reply.get());
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].id, 7u);
  EXPECT_EQ(windows[0].pid, 0);
  EXPECT_EQ(windows[0].frame, Rect{});
  EXPECT_FALSE(windows[0].focus);
  EXPECT_FALSE(windows[0].capturable);
}

TEST(WindowControlTest, AReplyOfAnotherShapeGivesNothing) {
  EXPECT_TRUE(parseWindowList(nullptr).empty());
  EXPECT_TRUE(parseWindowList(parse("(@as [],)").get()).empty());
  EXPECT_TRUE(parseMonitors(parse("([(0, 0, 1, 1)],)").get()).empty());
}

TEST(WindowControlTest, ReadsMonitorsWithWorkAreaScaleAndPrimary) {
  const auto reply = parse(
      "([(0, 0, 1920, 1080, 0, 32, 1920, 1048, 1.0, true), (1920, 0, 720, 1280, 1920, 0, 720, 1280, 0.0, "
      "false)],)");
  const auto monitors = parseMonitors(reply.get());
  ASSERT_EQ(monitors.size(), 2u);
  EXPECT_EQ(monitors[0].frame, (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(monitors[0].workArea, (Rect{0, 32, 1920, 1048}));
  EXPECT_TRUE(monitors[0].primary);
  // A scale that makes no sense is taken as 1.
  EXPECT_EQ(monitors[1].scale, 1);
  EXPECT_FALSE(monitors[1].primary);
}

}  // namespace
}  // namespace corvalin::gnome
