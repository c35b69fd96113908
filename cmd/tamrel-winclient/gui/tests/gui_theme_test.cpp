#include "cmd/tamrel-winclient/gui/gui_theme.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cmd/tamrel-winclient/gui/gui_tree.h"

namespace tamrel::winclient {
namespace {

// Every field of every theme, in the table's column order.
TEST(GuiThemes, HoldTheFiveThemesWithTheirColoursCornersAndNames) {
  struct row {
    std::string id, nameEn, nameZh;
    std::uint32_t colours[12];
    int radius[3];
    bool dark;
  };
  const row rows[] = {
      {"modernLandscape", "Modern Landscape", "現代山水",
       {0xFAF9F8, 0xFEFEFE, 0x1E1A18, 0x564D48, 0x7A6E68, 0xEBE9E8, 0x4D5B24, 0x3A451B, 0xFFFFFF, 0x2B39C0, 0x247DC2,
        0x5C4E2A},
       {8, 16, 22}, false},
      {"ink", "Ink", "水墨",
       {0xFAF9F8, 0xFEFEFE, 0x1E1A18, 0x564D48, 0x7A6E68, 0xEBE9E8, 0x4D5B24, 0x3A451B, 0xFFFFFF, 0x2B39C0, 0x247DC2,
        0x5C4E2A},
       {8, 16, 22}, false},
      {"celadon", "Celadon", "天青",
       {0xF1F3ED, 0xF8F9F5, 0x212412, 0x50543D, 0x7A7E67, 0xE4E6DA, 0x6D722D, 0x555921, 0xFFFFFF, 0x3442BA, 0x3486B3,
        0x77693A},
       {8, 16, 22}, false},
      {"vermilion", "Vermilion", "朱砂",
       {0xF2F7FA, 0xFAFDFF, 0x151823, 0x3E4354, 0x646A7E, 0xE2E9F5, 0x2438B8, 0x182B9E, 0xFFFFFF, 0x2438B8, 0x247DC2,
        0x5C4E3A},
       {4, 6, 10}, false},
      {"night", "Night Court", "黛金",
       {0x181411, 0x211A16, 0xF6F3F0, 0xB8ACA2, 0x87786C, 0x262525, 0x65A3C8, 0x7BB7D8, 0x181411, 0x525DE0, 0x65A3C8,
        0x8F7C4E},
       {6, 12, 18}, true},
  };
  ASSERT_EQ(guiThemes().size(), std::size(rows));
  for (const row& r : rows) {
    SCOPED_TRACE(r.id);
    ASSERT_TRUE(guiThemes().contains(r.id));
    const guiTheme& t = guiThemes().at(r.id);
    EXPECT_EQ(t.ID, r.id);
    EXPECT_EQ(t.NameEn, r.nameEn);
    EXPECT_EQ(t.NameZh, r.nameZh);
    const std::uint32_t got[12] = {t.BgCanvas, t.BgSurface, t.InkPrimary, t.InkSecondary, t.InkTertiary, t.Hairline,
                                   t.Accent,   t.AccentHover, t.OnAccent, t.Danger,       t.Warning,     t.Idle};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(got[i], r.colours[i]) << "colour column " << i;
    EXPECT_EQ(t.RadiusSm, r.radius[0]);
    EXPECT_EQ(t.RadiusMd, r.radius[1]);
    EXPECT_EQ(t.RadiusLg, r.radius[2]);
    EXPECT_EQ(t.IsDark, r.dark);
  }
}

TEST(GuiThemes, CycleInOrderAndWrapAfterNight) {
  const std::vector<std::string_view> cycle(std::begin(guiThemeCycle), std::end(guiThemeCycle));
  EXPECT_EQ(cycle, (std::vector<std::string_view>{"modernLandscape", "ink", "celadon", "vermilion", "night"}));
  const struct {
    std::string_view from, to;
  } steps[] = {{"modernLandscape", "ink"}, {"ink", "celadon"},         {"celadon", "vermilion"},
               {"vermilion", "night"},     {"night", "modernLandscape"}, {"sepia", "modernLandscape"},
               {"", "modernLandscape"}};
  for (const auto& s : steps) EXPECT_EQ(nextThemeID(s.from), s.to) << s.from;
}

TEST(GuiThemes, AnUnknownIDFallsBackToModernLandscape) {
  EXPECT_EQ(themeFor("night").ID, "night");
  EXPECT_EQ(themeFor("sepia").ID, "modernLandscape");
  EXPECT_EQ(themeFor("Night").ID, "modernLandscape");
}

TEST(BlendColor, MixesEachChannelAndRoundsHalfUp) {
  const struct {
    std::uint32_t bg, fg;
    double alpha;
    std::uint32_t want;
  } cases[] = {
      {0x000000, 0xFFFFFF, 0.0, 0x000000},
      {0x000000, 0xFFFFFF, 1.0, 0xFFFFFF},
      // 255 × 0.5 = 127.5 rounds up in every channel.
      {0x000000, 0xFFFFFF, 0.5, 0x808080},
      // Channels stay apart: red from red, blue from blue.
      {0x0000FF, 0xFF0000, 0.25, 0x4000BF},
      // The top byte of an input never leaks into the result.
      {0xFF000000, 0xFF102030, 1.0, 0x102030},
      // The main window's top tint: 6 % of the accent over the canvas.
      {0xFAF9F8, 0x4D5B24, 0.06, 0xF0F0EB},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(blendColor(c.bg, c.fg, c.alpha), c.want) << std::hex << c.bg << " " << c.fg << " " << c.alpha;
  }
}

TEST(FlattenCubic, EndsExactlyOnTheEndPointsAndFollowsTheCurve) {
  const treePoint p0{50, 88}, c1{49, 76}, c2{51, 62}, p3{50, 50};
  const std::vector<treePoint> points = flattenCubic(p0, c1, c2, p3, 24);
  ASSERT_EQ(points.size(), 25u);
  EXPECT_EQ(points.front(), p0);
  EXPECT_EQ(points.back(), p3);
  // At t = 1/2 the curve is (p0 + 3 c1 + 3 c2 + p3) / 8.
  EXPECT_DOUBLE_EQ(points[12].X, (50 + 3 * 49 + 3 * 51 + 50) / 8.0);
  EXPECT_DOUBLE_EQ(points[12].Y, (88 + 3 * 76 + 3 * 62 + 50) / 8.0);
}

TEST(FlattenCubic, CountsFewerThanOneSegmentAsOne) {
  const treePoint p0{1, 2}, p3{7, 9};
  for (int segments : {1, 0, -5}) {
    const std::vector<treePoint> points = flattenCubic(p0, {3, 3}, {5, 5}, p3, segments);
    ASSERT_EQ(points.size(), 2u) << segments;
    EXPECT_EQ(points[0], p0);
    EXPECT_EQ(points[1], p3);
  }
}

TEST(TreeMark, HasTwelveStrokesOfTwentyFivePointsAndSevenLeaves) {
  const treeMark& mark = treeMarkCache();
  ASSERT_EQ(mark.Strokes.size(), std::size(treeBezierTable));
  EXPECT_EQ(mark.Strokes.size(), 12u);
  for (std::size_t i = 0; i < mark.Strokes.size(); ++i) {
    SCOPED_TRACE(i);
    const treeStroke& stroke = mark.Strokes[i];
    const treeBezier& curve = treeBezierTable[i];
    ASSERT_EQ(stroke.Points.size(), 25u);
    EXPECT_EQ(stroke.Points.front(), curve.p0);
    EXPECT_EQ(stroke.Points.back(), curve.p3);
    EXPECT_EQ(stroke.Width, curve.width);
    EXPECT_EQ(stroke.IsRoot, i >= 10);
  }
  EXPECT_EQ(mark.Strokes[0].Width, 7.5);
  EXPECT_EQ(mark.Strokes[11].Width, 2.2);
  EXPECT_EQ(mark.LeafR, 2.8);
  EXPECT_EQ(mark.Leaves, (std::vector<treePoint>{{50, 9}, {27, 20}, {35, 12}, {31, 36}, {73, 20}, {65, 12}, {69, 36}}));
  EXPECT_EQ(treeViewport.Y1 - treeViewport.Y0, 96);
  EXPECT_EQ(&treeMarkCache(), &mark);
}

}  // namespace
}  // namespace tamrel::winclient
