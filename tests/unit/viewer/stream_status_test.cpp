#include "viewer/stream_status.h"

#include <gtest/gtest.h>

namespace corvalin::viewer {
namespace {

TEST(StatusText, RatesInUnitsAPersonReads) {
  struct Case {
    StreamFigures figures;
    std::string text;
  };
  const std::vector<Case> cases{
      {{59.6, 4250, 0, std::nullopt, ""}, "60 fps · 4.2 Mbit/s · 0 lost"},
      {{12, 640, 3, std::nullopt, ""}, "12 fps · 640 kbit/s · 3 lost"},
      {{0, 999.6, 0, std::nullopt, ""}, "0 fps · 1.0 Mbit/s · 0 lost"},
      {{0, 0, 0, std::nullopt, ""}, "0 fps · 0 kbit/s · 0 lost"},
  };
  for (const auto& c : cases) EXPECT_EQ(statusText(c.figures), c.text);
}

TEST(StatusText, TheDelayReadsAsAnEstimateAndTheDecoderIsNamed) {
  StreamFigures figures{59.6, 4250, 2, 13.6, "H.264 (software)"};
  EXPECT_EQ(statusText(figures), "60 fps · ≈ 14 ms delay · 4.2 Mbit/s · 2 lost · H.264 (software)");
  figures.delayMillis.reset();
  figures.decoder = "HEVC (VAAPI)";
  EXPECT_EQ(statusText(figures), "60 fps · 4.2 Mbit/s · 2 lost · HEVC (VAAPI)");
}

TEST(StoppedText, TheHostsReasonOrAPlainSentence) {
  EXPECT_EQ(stoppedText(std::nullopt), "The stream ended.");
  EXPECT_EQ(stoppedText(std::string()), "The stream ended.");
  EXPECT_EQ(stoppedText(std::string("The window was closed")), "The stream ended: The window was closed");
  // Control characters from the host cannot rearrange the window's text.
  EXPECT_EQ(stoppedText(std::string("gone\n\x1b[2Jaway")), "The stream ended: gone[2Jaway");
  EXPECT_EQ(stoppedText(std::string("\r\n")), "The stream ended.");
}

TEST(ClickCounter, QuickPressesInOnePlaceCountUp) {
  ClickCounter clicks(400, 4);
  EXPECT_EQ(clicks.press(0, 10, 10, 1000), 1);
  EXPECT_EQ(clicks.press(0, 12, 11, 1200), 2);
  EXPECT_EQ(clicks.press(0, 12, 11, 1500), 3);
  EXPECT_EQ(clicks.press(0, 12, 11, 2000), 1);  // too late
  EXPECT_EQ(clicks.press(0, 30, 11, 2100), 1);  // moved away
  EXPECT_EQ(clicks.press(1, 30, 11, 2200), 1);  // another button
  EXPECT_EQ(clicks.press(1, 30, 11, 2600), 2);  // exactly the interval still counts
}

}  // namespace
}  // namespace corvalin::viewer
