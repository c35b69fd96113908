// Shapes and lines land on the exact pixels GDI gives them.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/kernel32.h"
#include "platform/win32k/tests/gdi_fixture.h"

namespace tamrel::platform::win32k::testing {
namespace {

// Coordinates are pixels of the surface, the expected colour what At() must give there.
struct Probe {
  int x;
  int y;
  COLORREF expected;
};

// Uses EXPECT rather than ASSERT, so one wrong pixel does not hide the others in the list, and
// each failure names its coordinates.
void ExpectPixels(const TestSurface& surface, const std::vector<Probe>& probes) {
  for (const Probe& p : probes) {
    EXPECT_EQ(surface.At(p.x, p.y), p.expected) << "pixel " << p.x << ", " << p.y;
  }
}

TEST(GdiShapes, FillRectFillsLeftAndTopEdgesButNotRightAndBottom) {
  TestSurface surface(20, 20);
  HBRUSH red = CreateSolidBrush(kRed);
  // Covers columns 5 to 9 and rows 5 to 7. So (9, 7) is the last pixel inside, while (10, 7) and
  // (9, 8) lie just past the right and bottom edges.
  RECT box{5, 5, 10, 8};
  ASSERT_NE(FillRect(surface.dc(), &box, red), 0);
  ExpectPixels(surface, {{5, 5, kRed}, {9, 7, kRed}, {10, 7, kWhite}, {9, 8, kWhite}, {4, 5, kWhite}, {5, 4, kWhite}});
  EXPECT_TRUE(SameRect(surface.InkBounds(), box));
  DeleteObject(red);
}

// A null brush and a rectangle whose right is left of its left both count as success that paints
// nothing. A null rectangle pointer is a failure and returns 0.
TEST(GdiShapes, FillRectWithTheNullBrushOrAnEmptyRectDrawsNothing) {
  TestSurface surface(20, 20);
  HBRUSH red = CreateSolidBrush(kRed);
  RECT box{2, 2, 10, 10};
  RECT backwards{10, 10, 2, 2};
  EXPECT_NE(FillRect(surface.dc(), &box, static_cast<HBRUSH>(GetStockObject(NULL_BRUSH))), 0);
  EXPECT_NE(FillRect(surface.dc(), &backwards, red), 0);
  // A surface without ink reports an empty rectangle, which is how the test sees that neither call
  // painted.
  EXPECT_TRUE(SameRect(surface.InkBounds(), RECT{}));
  EXPECT_EQ(FillRect(surface.dc(), nullptr, red), 0);
  DeleteObject(red);
}

// The box {2, 2, 10, 8} ends at column 9 and row 7, so (9, 7) is the far corner of the outline and
// (8, 6) the last pixel of the fill. Without a pen the fill takes over the outline's pixels, which
// keeps the ink bounds equal in all three cases.
TEST(GdiShapes, RectangleOutlinesInsideItsBoxWithThePenAndFillsWithTheBrush) {
  struct Case {
    const char* name;
    int penStyle;
    bool hollowBrush;
    COLORREF corner;  // (2, 2): on the outline
    COLORREF inside;  // (3, 3): just inside it
  };
  for (const Case& c : std::vector<Case>{{"pen and brush", PS_SOLID, false, kBlue, kGreen},
                                         {"null pen", PS_NULL, false, kGreen, kGreen},
                                         {"null brush", PS_SOLID, true, kBlue, kWhite}}) {
    SCOPED_TRACE(c.name);
    TestSurface surface(20, 20);
    // Either a stock brush or a new one. The test deletes neither the brush nor the pen itself,
    // but hands both to PenAndBrush.
    HGDIOBJ brush = c.hollowBrush ? GetStockObject(NULL_BRUSH) : CreateSolidBrush(kGreen);
    PenAndBrush tools(surface.dc(), CreatePen(c.penStyle, 1, kBlue), brush);
    ASSERT_TRUE(Rectangle(surface.dc(), 2, 2, 10, 8));
    ExpectPixels(surface, {{2, 2, c.corner}, {3, 3, c.inside}, {8, 6, c.inside}, {9, 7, c.corner}});
    EXPECT_TRUE(SameRect(surface.InkBounds(), RECT{2, 2, 10, 8})) << Show(surface.InkBounds());
    EXPECT_EQ(surface.At(10, 5), kWhite);
    EXPECT_EQ(surface.At(5, 8), kWhite);
  }
}

TEST(GdiShapes, RoundRectWithAOnePixelPenHasItsBorderOnTheBoxEdgeAndCutsTheCorners) {
  TestSurface surface(30, 20);
  PenAndBrush tools(surface.dc(), CreatePen(PS_SOLID, 1, kBlue), CreateSolidBrush(kGreen));
  // Corner ellipses of 8 by 8 have a radius of 4, so the sides are straight from column 4 to 15
  // and from row 4 to 7. The edge probes at (10, 0) and (0, 6) sit on those straight parts, clear
  // of the curves.
  ASSERT_TRUE(RoundRect(surface.dc(), 0, 0, 20, 12, 8, 8));
  ExpectPixels(surface, {
                            {0, 6, kBlue},    // left edge
                            {19, 6, kBlue},   // right edge, the box's last column
                            {10, 0, kBlue},   // top edge
                            {10, 11, kBlue},  // bottom edge
                            {1, 6, kGreen},   // fill right inside the border
                            {18, 6, kGreen},
                            {10, 1, kGreen},
                            {10, 10, kGreen},
                            {10, 6, kGreen},
                            {0, 0, kWhite},  // the rounded corners leave the box's corners
                            {19, 0, kWhite},
                            {0, 11, kWhite},
                            {19, 11, kWhite},
                            {20, 6, kWhite},  // right and bottom of the box stay outside
                            {10, 12, kWhite},
                        });
  EXPECT_TRUE(SameRect(surface.InkBounds(), RECT{0, 0, 20, 12}));
}

// The wide pen must not spill over the box: both widths expect the same ink bounds. The box is 20
// by 10 with its last column at 23 and last row at 13, which puts the side probes at x 4 and 23
// and at y 4 and 13.
TEST(GdiShapes, EllipseStaysInsideItsBoxAndTouchesEveryEdge) {
  for (int penWidth : {1, 3}) {
    SCOPED_TRACE(penWidth);
    TestSurface surface(40, 30);
    PenAndBrush tools(surface.dc(), CreatePen(PS_SOLID, penWidth, kBlue), CreateSolidBrush(kGreen));
    ASSERT_TRUE(Ellipse(surface.dc(), 4, 4, 24, 14));
    EXPECT_TRUE(SameRect(surface.InkBounds(), RECT{4, 4, 24, 14})) << Show(surface.InkBounds());
    ExpectPixels(surface, {{14, 9, kGreen},  // centre
                           {4, 9, kBlue},    // middle of each side: the outline
                           {23, 9, kBlue},
                           {14, 4, kBlue},
                           {14, 13, kBlue},
                           {4, 4, kWhite},  // corners of the box: outside the ellipse
                           {23, 13, kWhite}});
  }
}

// With width 1 the line from x 2 to 12 inks columns 2 to 11 of row 5. With width 3 it inks rows 4
// to 6 and its ends reach one pixel further each way, so columns 1 to 13.
TEST(GdiShapes, PolylineWidthOneLeavesOutTheEndPixelAndWiderPensHaveRoundEnds) {
  struct Case {
    int width;
    RECT ink;
  };
  for (const Case& c : std::vector<Case>{{1, {2, 5, 12, 6}}, {3, {1, 4, 14, 7}}}) {
    SCOPED_TRACE(c.width);
    TestSurface surface(20, 12);
    HGDIOBJ old = SelectObject(surface.dc(), CreatePen(PS_SOLID, c.width, kRed));
    POINT line[] = {{2, 5}, {12, 5}};
    ASSERT_TRUE(Polyline(surface.dc(), line, 2));
    EXPECT_TRUE(SameRect(surface.InkBounds(), c.ink)) << Show(surface.InkBounds());
    // Columns 2 to 11 of the middle row are inked for both widths, so the line has no gaps in
    // either case.
    for (int x = 2; x < 12; ++x) EXPECT_EQ(surface.At(x, 5), kRed) << x;
    // Selecting the old pen back returns the one made above, which can then be deleted because the
    // DC no longer uses it.
    DeleteObject(SelectObject(surface.dc(), old));
  }
}

// No pen is selected, so the lines come out in the default black. The joint at (10, 10) is left
// out by the first segment as its end but drawn by the second as its start; nothing follows (10,
// 15), so that pixel stays white.
TEST(GdiShapes, OnePixelLinesAreUnbrokenOnDiagonalsAndThroughCorners) {
  TestSurface surface(20, 20);
  POINT path[] = {{0, 0}, {10, 10}, {10, 15}};
  ASSERT_TRUE(Polyline(surface.dc(), path, 3));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(surface.At(i, i), kBlack) << i;
  for (int y = 10; y < 15; ++y) EXPECT_EQ(surface.At(10, y), kBlack) << y;
  EXPECT_EQ(surface.At(10, 15), kWhite);
  // A neighbour of the diagonal stays white: the line is kept whole without being thickened.
  EXPECT_EQ(surface.At(1, 0), kWhite);
}

TEST(GdiShapes, LineToDrawsFromTheCurrentPositionAndMovesIt) {
  TestSurface surface(20, 20);
  // Starts at a value the DC does not hold, so the zeros below prove that MoveToEx wrote the old
  // position.
  POINT previous{-1, -1};
  ASSERT_TRUE(MoveToEx(surface.dc(), 3, 2, &previous));
  EXPECT_EQ(previous.x, 0);
  EXPECT_EQ(previous.y, 0);
  // The first line inks rows 2 to 7 of column 3 and the second columns 3 to 8 of row 8, which
  // together gives the bounds {3, 2, 9, 9}.
  ASSERT_TRUE(LineTo(surface.dc(), 3, 8));
  ASSERT_TRUE(LineTo(surface.dc(), 9, 8));
  EXPECT_TRUE(SameRect(surface.InkBounds(), RECT{3, 2, 9, 9})) << Show(surface.InkBounds());
  EXPECT_EQ(surface.At(3, 8), kBlack);  // the first line's end, drawn by the second
  EXPECT_EQ(surface.At(9, 8), kWhite);
  // The position is the end point that was asked for, (9, 8), although LineTo did not draw that
  // pixel.
  ASSERT_TRUE(MoveToEx(surface.dc(), 0, 0, &previous));
  EXPECT_EQ(previous.x, 9);
  EXPECT_EQ(previous.y, 8);
}

TEST(GdiShapes, PolygonFillsWithTheBrushAndClosesItsOutline) {
  TestSurface surface(20, 20);
  PenAndBrush tools(surface.dc(), CreatePen(PS_SOLID, 1, kBlue), CreateSolidBrush(kGreen));
  // The array does not repeat the first point, so the left side, probed at (2, 7), exists only if
  // Polygon closes the shape. Unlike a Rectangle box, the vertices themselves are inked: 12 is the
  // last column and the bounds end at 13.
  POINT square[] = {{2, 2}, {12, 2}, {12, 12}, {2, 12}};
  ASSERT_TRUE(Polygon(surface.dc(), square, 4));
  EXPECT_TRUE(SameRect(surface.InkBounds(), RECT{2, 2, 13, 13})) << Show(surface.InkBounds());
  ExpectPixels(surface, {{2, 2, kBlue}, {12, 12, kBlue}, {2, 7, kBlue}, {7, 7, kGreen}});
}

// A valid count is one start point plus three for each curve, with at least one curve. Counts 0,
// 2, 3 and 5 break that rule and are refused with an error code, while 4 draws one curve.
TEST(GdiShapes, PolyBezierTakesThreePointsPerCurveAndRunsFromEndToEnd) {
  TestSurface surface(40, 40);
  std::vector<POINT> curve{{2, 30}, {10, 0}, {30, 0}, {36, 30}};
  for (DWORD count : {0u, 2u, 3u, 5u}) {
    // Cleared on each round, so that an error left by the round before cannot satisfy the check.
    SetLastError(0);
    EXPECT_FALSE(PolyBezier(surface.dc(), curve.data(), count)) << count;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  ASSERT_TRUE(PolyBezier(surface.dc(), curve.data(), 4));
  EXPECT_EQ(surface.At(2, 30), kBlack);
  // Both ends lie on row 30, hence a bottom of 31. Halfway along, the curve is at y = (30 + 0 + 0
  // + 30) / 8 = 7.5, well between the limits of 0 and 15 for the top.
  RECT ink = surface.InkBounds();
  EXPECT_EQ(ink.left, 2);
  EXPECT_EQ(ink.bottom, 31);
  EXPECT_GE(ink.right, 36);  // the end pixel may be left out, as for lines
  EXPECT_LE(ink.right, 37);
  EXPECT_GT(ink.top, 0);  // the curve bends towards its control points without reaching them
  EXPECT_LT(ink.top, 15);
}

// Drawing coordinates are shifted by the origin, while the clip is given in surface coordinates:
// the red area equals the clip itself and not the clip moved by 10.
TEST(GdiShapes, OriginAndClipOfASurfaceContextApplyToDrawingAndReading) {
  RECT clip{12, 12, 20, 20};
  TestSurface surface(32, 32, POINT{10, 10}, &clip);
  HBRUSH red = CreateSolidBrush(kRed);
  // With the origin added this is {0, 0, 40, 40}, more than the whole surface, so the clip alone
  // limits the fill.
  RECT everything{-10, -10, 30, 30};
  ASSERT_NE(FillRect(surface.dc(), &everything, red), 0);
  EXPECT_TRUE(SameRect(surface.InkBounds(), clip)) << Show(surface.InkBounds());

  struct Read {
    int x;
    int y;
    COLORREF expected;
  };
  for (const Read& r : std::vector<Read>{{2, 2, kRed},  // surface 12, 12
                                         {9, 9, kRed},
                                         {1, 2, CLR_INVALID},  // surface 11, 12: outside the clip
                                         {10, 5, CLR_INVALID},
                                         {-20, -20, CLR_INVALID},
                                         {500, 500, CLR_INVALID}}) {
    // Reads are shifted and clipped like drawing. (9, 9) is surface 19, 19, the last pixel inside
    // the clip; (10, 5) is surface 20, 15, one column past it, and gives CLR_INVALID although the
    // surface has a pixel there.
    EXPECT_EQ(GetPixel(surface.dc(), r.x, r.y), r.expected) << r.x << ", " << r.y;
  }

  // Without a clip the origin alone is at work: the box {0, 0, 10, 6} lands at {10, 10, 20, 16}.
  TestSurface shifted(32, 32, POINT{10, 10});
  ASSERT_TRUE(Ellipse(shifted.dc(), 0, 0, 10, 6));
  EXPECT_TRUE(SameRect(shifted.InkBounds(), RECT{10, 10, 20, 16})) << Show(shifted.InkBounds());
  DeleteObject(red);
}

TEST(GdiShapes, CoordinatesFarOutsideTheSurfaceDrawOnlyWhatShows) {
  // Each coordinate fits in a 32-bit int, but the distance from -kFar to kFar is 4,000,000,000 and
  // does not, so a width worked out in int would overflow.
  constexpr int kFar = 2'000'000'000;
  struct Case {
    const char* name;
    std::function<BOOL(HDC)> draw;
    RECT ink;
  };
  // The blit's target runs from -kFar for kFar pixels and so ends at 0, which is exclusive. It
  // touches no pixel of the surface and still has to succeed with empty ink bounds.
  std::vector<Case> cases{
      {"rectangle",
       [](HDC dc) {
         // The outline falls far off the surface, so the ink has to come from the fill, and the
         // brush must differ from the white background to be seen.
         SelectObject(dc, GetStockObject(BLACK_BRUSH));
         return Rectangle(dc, -kFar, -kFar, kFar, kFar);
       },
       {0, 0, 16, 16}},
      {"fill",
       [](HDC dc) {
         RECT huge{-kFar, 4, kFar, 6};
         return static_cast<BOOL>(FillRect(dc, &huge, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))));
       },
       {0, 4, 16, 6}},
      {"line",
       [](HDC dc) {
         POINT line[] = {{-kFar, 5}, {kFar, 5}};
         return Polyline(dc, line, 2);
       },
       {0, 5, 16, 6}},
      {"blit", [](HDC dc) { return BitBlt(dc, -kFar, -kFar, kFar, kFar, dc, 0, 0, SRCCOPY); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestSurface surface(16, 16);
    ASSERT_TRUE(c.draw(surface.dc()));
    EXPECT_TRUE(SameRect(surface.InkBounds(), c.ink)) << Show(surface.InkBounds());
  }
}

TEST(GdiShapes, DrawingOnABadContextFails) {
  TestSurface surface(4, 4);
  HDC live = surface.dc();
  // A second context on the same surface, closed at once. It gives a handle that was valid and no
  // longer is, to be tried beside the null one.
  HDC gone = OpenSurfaceDC(surface.surface(), POINT{0, 0}, RECT{0, 0, 4, 4});
  ASSERT_TRUE(CloseSurfaceDC(gone));
  POINT line[] = {{0, 0}, {3, 3}};
  for (HDC dc : {static_cast<HDC>(nullptr), gone}) {
    SetLastError(0);
    EXPECT_FALSE(Rectangle(dc, 0, 0, 2, 2));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(Polyline(dc, line, 2));
    EXPECT_EQ(GetPixel(dc, 0, 0), CLR_INVALID);
  }
  // Closing twice fails the second time, and the other context on the same surface keeps working
  // throughout.
  EXPECT_FALSE(CloseSurfaceDC(gone));
  EXPECT_EQ(GetPixel(live, 0, 0), kWhite);
}

}  // namespace
}  // namespace tamrel::platform::win32k::testing
