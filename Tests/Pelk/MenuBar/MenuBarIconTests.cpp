// The drawn menu-bar label, read pixel by pixel, and the tab titles.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "Pelk/MenuBar/MenuBarIcon.h"
#include "Pelk/MenuBar/MenuBarTab.h"
#include "Tests/Support/ScreenshotFile.h"

namespace pelk {
namespace {

struct Rgba {
  int red;
  int green;
  int blue;
  int alpha;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

void PrintTo(const Rgba& pixel, std::ostream* out) {
  *out << "rgba(" << pixel.red << "," << pixel.green << "," << pixel.blue << "," << pixel.alpha << ")";
}

// One pixel of a cairo ARGB32 image, colour unpremultiplied.
Rgba pixelAt(const Cairo::RefPtr<Cairo::ImageSurface>& surface, int x, int y) {
  std::uint32_t word = 0;
  std::memcpy(&word, surface->get_data() + y * surface->get_stride() + x * 4, sizeof word);
  const int alpha = int(word >> 24);
  const auto straight = [alpha](std::uint32_t channel) {
    return alpha == 0 ? 0 : int((channel * 255 + alpha / 2) / alpha);
  };
  return Rgba{straight((word >> 16) & 0xff), straight((word >> 8) & 0xff), straight(word & 0xff), alpha};
}

constexpr Rgba clear{0, 0, 0, 0};
constexpr Rgba blue{0x00, 0x7a, 0xff, 255};
constexpr Rgba green{0x34, 0xc7, 0x59, 255};
constexpr Rgba white{255, 255, 255, 255};
constexpr Rgba markGrey{0xbe, 0xbe, 0xbe, 255};  // the mark's own colour, for the host to tint

struct LabelCase {
  const char* name;
  MenuBarIcon icon;
  bool withAsset;
  Rgba mark;  // inside the mark's lower commit, away from the dot
  Rgba dot;   // inside the top right dot, away from the mark
  bool isTemplate;
  const char* iconName;
};

class MenuBarIconLabelTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(MenuBarIconLabelTest, DrawsTheMarkTintedByItsFlagsAndTheDotOnlyForUnread) {
  const LabelCase& c = GetParam();
  for (const int scale : {1, 2}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    const Cairo::RefPtr<Cairo::ImageSurface> asset =
        c.withAsset ? MenuBarIcon::loadAsset(MenuBarIcon::markSize * scale) : Cairo::RefPtr<Cairo::ImageSurface>();
    if (c.withAsset) {
      ASSERT_TRUE(asset) << "the compiled-in mark did not load";
    }
    const auto surface = c.icon.draw(scale, asset);
    ASSERT_EQ(surface->get_width(), 18 * scale);
    ASSERT_EQ(surface->get_height(), 18 * scale);
    // The lower commit's circle is centred at (5, 13.5) points; the dot at (15, 3), top right.
    EXPECT_EQ(pixelAt(surface, 5 * scale, 13 * scale), c.mark);
    EXPECT_EQ(pixelAt(surface, 16 * scale, 1 * scale), c.dot);
    // The mark keeps its shape: the corners and the gap beside the trunk stay clear.
    EXPECT_EQ(pixelAt(surface, 0, 0), clear);
    EXPECT_EQ(pixelAt(surface, 18 * scale - 1, 18 * scale - 1), clear);
    EXPECT_EQ(pixelAt(surface, 9 * scale, 15 * scale), clear);
    if (scale == 2) surface->write_to_png(test::screenshotFile(std::string("menu-bar-label-") + c.name).string());
  }
  EXPECT_EQ(c.icon.isTemplate(), c.isTemplate);
  EXPECT_EQ(c.icon.iconName(), c.iconName);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, MenuBarIconLabelTest,
    ::testing::Values(
        LabelCase{"Neither", {false, false}, true, markGrey, clear, true, "com.pelk.desktop.MenuBarIcon-symbolic"},
        LabelCase{"OnlyUnread", {true, false}, true, white, blue, false, ""},
        LabelCase{"OnlyLive", {false, true}, true, green, clear, false, ""},
        LabelCase{"Both", {true, true}, true, green, blue, false, ""},
        LabelCase{"NoAssetUnread", {true, true}, false, clear, blue, false, ""},
        LabelCase{
            "NoAssetNeither", {false, false}, false, clear, clear, true, "com.pelk.desktop.MenuBarIcon-symbolic"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MenuBarIconTest, TintFollowsTheMarksOwnEdgesRatherThanFillingItsSquare) {
  // Source-in keeps the mark's transparency: an anti-aliased edge pixel is green but not opaque,
  // and no pixel of the 16-point square outside the mark gets colour.
  const auto surface = MenuBarIcon{false, true}.draw(1, MenuBarIcon::loadAsset(16));
  int partial = 0;
  for (int y = 1; y < 17; ++y) {
    for (int x = 1; x < 17; ++x) {
      const Rgba pixel = pixelAt(surface, x, y);
      if (pixel.alpha == 0) continue;
      if (pixel.alpha < 255) ++partial;
      // Below half opacity the premultiplied bytes are too coarse to tell the colour exactly.
      if (pixel.alpha < 128) continue;
      EXPECT_NEAR(pixel.green, 0xc7, 2) << x << "," << y;
      EXPECT_NEAR(pixel.red, 0x34, 2) << x << "," << y;
    }
  }
  EXPECT_GT(partial, 0);
}

TEST(MenuBarIconTest, TheLabelsOwnSizesAreTheSVGDrawnAtThoseSizes) {
  // The PNG renderings stand in for the SVG at the label's sizes: one that no longer matches a
  // changed SVG shows here.
  for (const int pixels : {MenuBarIcon::markSize, MenuBarIcon::markSize * 2}) {
    SCOPED_TRACE("pixels " + std::to_string(pixels));
    const auto loaded = MenuBarIcon::loadAsset(pixels);
    const auto drawn = MenuBarIcon::drawAsset(pixels);
    ASSERT_TRUE(loaded && drawn);
    ASSERT_EQ(loaded->get_width(), pixels);
    ASSERT_EQ(loaded->get_height(), pixels);
    int opaque = 0;
    for (int y = 0; y < pixels; ++y) {
      for (int x = 0; x < pixels; ++x) {
        std::uint32_t a = 0, b = 0;
        std::memcpy(&a, loaded->get_data() + y * loaded->get_stride() + x * 4, sizeof a);
        std::memcpy(&b, drawn->get_data() + y * drawn->get_stride() + x * 4, sizeof b);
        // Premultiplied bytes: the PNG's round trip may move a channel by one.
        for (const int shift : {0, 8, 16, 24}) {
          EXPECT_NEAR(int((a >> shift) & 0xff), int((b >> shift) & 0xff), 1) << x << "," << y;
        }
        if ((a >> 24) == 0xff) ++opaque;
      }
    }
    EXPECT_GT(opaque, 0);
  }
}

// Whether this process has mapped the SVG renderer.
bool mapsSVGRenderer() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("librsvg") != std::string::npos) return true;
  }
  return false;
}

TEST(MenuBarIconDeathTest, TheLabelsOwnSizesLoadNoSVGRenderer) {
  // The tray label is drawn at every start; the SVG renderer is megabytes of a process that stays
  // up all day. A process of its own, so that no other test has loaded the renderer before.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const bool loaded = MenuBarIcon::loadAsset(MenuBarIcon::markSize) &&
                            MenuBarIcon::loadAsset(MenuBarIcon::markSize * 2);
        // Without the exit handlers: the child's outcome is its status alone, not a leak check's.
        _exit(loaded && !mapsSVGRenderer() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The SVG itself still draws at any other size.
  EXPECT_TRUE(MenuBarIcon::loadAsset(24));
}

TEST(MenuBarTabTest, RawValuesOrderAndTitles) {
  EXPECT_THAT(allMenuBarTabs, ::testing::ElementsAre(MenuBarTab::spaces, MenuBarTab::forYou, MenuBarTab::shared));
  for (const MenuBarTab tab : allMenuBarTabs) EXPECT_EQ(menuBarTab(rawValue(tab)), tab);
  EXPECT_EQ(rawValue(MenuBarTab::forYou), "For You");
  EXPECT_EQ(menuBarTab("spaces"), std::nullopt);
  EXPECT_EQ(menuBarTab("For You (1)"), std::nullopt);
  EXPECT_EQ(menuBarTab(""), std::nullopt);

  struct Title {
    MenuBarTab tab;
    std::int64_t unread;
    const char* expected;
  };
  for (const Title& t : {Title{MenuBarTab::forYou, 0, "For You"}, Title{MenuBarTab::forYou, 1, "For You (1)"},
                         Title{MenuBarTab::forYou, 12, "For You (12)"}, Title{MenuBarTab::spaces, 12, "Spaces"},
                         Title{MenuBarTab::shared, 3, "Shared"}, Title{MenuBarTab::forYou, -1, "For You"}}) {
    EXPECT_EQ(menuBarTabTitle(t.tab, t.unread), t.expected) << rawValue(t.tab) << " " << t.unread;
  }
}

}  // namespace
}  // namespace pelk
