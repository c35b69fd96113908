// The tree mark, the drawn emblem of the main window and the notification
// icon: cubic strokes and leaves in a 0..100 design space (y downwards),
// flattened into polylines once, so painting only maps and draws them.
#pragma once

#include <vector>

namespace tamrel::winclient {

struct treePoint {
  double X = 0;
  double Y = 0;

  bool operator==(const treePoint&) const = default;
};

struct treeBezier {
  treePoint p0;
  treePoint c1;
  treePoint c2;
  treePoint p3;
  double width = 0;  // in design units
  bool isRoot = false;
};

struct treeStroke {
  std::vector<treePoint> Points;
  double Width = 0;
  bool IsRoot = false;
};

struct treeMark {
  std::vector<treeStroke> Strokes;
  std::vector<treePoint> Leaves;  // leaf centres
  double LeafR = 0;               // leaf radius in design units
};

// The part of the design space the mark occupies; drawing scales its
// height (Y1 − Y0) to the target size.
struct treeViewportRect {
  double X0 = 0;
  double Y0 = 0;
  double X1 = 0;
  double Y1 = 0;
};
inline constexpr treeViewportRect treeViewport{20, 2, 80, 98};

inline constexpr int treeFlattenSegs = 24;
inline constexpr double treeLeafRadius = 2.8;

// Tones the mark is drawn in.
inline constexpr int treeToneIdle = 0;
inline constexpr int treeToneBusy = 1;
inline constexpr int treeToneConnected = 2;

// Trunk, top stem, two side branches, six twigs and two roots.
extern const treeBezier treeBezierTable[12];
extern const treePoint treeLeafTable[7];

// The segments + 1 points of the curve at t = i / segments (segments below
// 1 count as 1); the first and last are exactly p0 and p3.
std::vector<treePoint> flattenCubic(treePoint p0, treePoint c1, treePoint c2, treePoint p3, int segments);

// Every stroke of treeBezierTable flattened with treeFlattenSegs, the leaves
// of treeLeafTable.
treeMark buildTreeMark();

// The mark built once, at the first call (start-up makes that call).
const treeMark& treeMarkCache();

}  // namespace tamrel::winclient
