#include "cmd/tamrel-winclient/gui/gui_tree.h"

#include <algorithm>

namespace tamrel::winclient {

const treeBezier treeBezierTable[12] = {
    {{50, 88}, {49, 76}, {51, 62}, {50, 50}, 7.5, false},  // trunk
    {{50, 50}, {50, 39}, {50, 22}, {50, 9}, 5.0, false},   // top stem
    {{50, 50}, {47, 47}, {43, 39}, {40, 31}, 5.0, false},  // left branch
    {{50, 50}, {53, 47}, {57, 39}, {60, 31}, 5.0, false},  // right branch
    {{40, 31}, {37, 27}, {31, 25}, {27, 20}, 2.6, false},
    {{40, 31}, {39, 24}, {37, 17}, {35, 12}, 2.6, false},
    {{40, 31}, {37, 33}, {33, 35}, {31, 36}, 2.6, false},
    {{60, 31}, {63, 27}, {69, 25}, {73, 20}, 2.6, false},
    {{60, 31}, {61, 24}, {63, 17}, {65, 12}, 2.6, false},
    {{60, 31}, {63, 33}, {67, 35}, {69, 36}, 2.6, false},
    {{50, 88}, {48, 90}, {46, 91}, {44, 92}, 2.2, true},  // roots
    {{50, 88}, {52, 90}, {54, 91}, {56, 92}, 2.2, true},
};

const treePoint treeLeafTable[7] = {{50, 9}, {27, 20}, {35, 12}, {31, 36}, {73, 20}, {65, 12}, {69, 36}};

std::vector<treePoint> flattenCubic(treePoint p0, treePoint c1, treePoint c2, treePoint p3, int segments) {
  const int n = std::max(segments, 1);
  std::vector<treePoint> points;
  points.reserve(static_cast<std::size_t>(n) + 1);
  for (int i = 0; i <= n; ++i) {
    const double t = static_cast<double>(i) / n;
    const double u = 1 - t;
    const double a = u * u * u;
    const double b = 3 * u * u * t;
    const double c = 3 * u * t * t;
    const double d = t * t * t;
    points.push_back({a * p0.X + b * c1.X + c * c2.X + d * p3.X, a * p0.Y + b * c1.Y + c * c2.Y + d * p3.Y});
  }
  return points;
}

treeMark buildTreeMark() {
  treeMark mark;
  mark.LeafR = treeLeafRadius;
  for (const treeBezier& curve : treeBezierTable) {
    mark.Strokes.push_back({.Points = flattenCubic(curve.p0, curve.c1, curve.c2, curve.p3, treeFlattenSegs),
                            .Width = curve.width,
                            .IsRoot = curve.isRoot});
  }
  mark.Leaves.assign(std::begin(treeLeafTable), std::end(treeLeafTable));
  return mark;
}

const treeMark& treeMarkCache() {
  static const treeMark mark = buildTreeMark();
  return mark;
}

}  // namespace tamrel::winclient
