// The drawing of the tree figure, apart from the widget that shows it: the
// stroke table, the state colours, one frame of the figure at a given
// animation time, and the part of the frame that the animation changes.
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRect>
#include <QRectF>
#include <cstdint>
#include <vector>

class QPainter;

namespace tamr {

// One stroke of the tree: a single cubic segment in a 100 x 100 unit space.
struct TreeStroke {
  QPainterPath path;
  qreal length = 0;  // of path, measured once
  qreal width = 0;
  int start = 0;     // ms into the growth and into each pulse cycle
  int duration = 0;  // ms; 0: never animates
  bool dot = false;  // a round tip at the end point
};

// The twelve strokes, trunk first; built on first use, kept for the process.
const std::vector<TreeStroke>& treeStrokes();

// The halo's and the ring's colour for a display state.
QColor treeStateColour(int state);

// Paints the figure for state centred in contents. animationMs and running
// matter only in the connected state: a figure that is not running shows
// the complete glow and nothing that moves.
void paintTreeFigure(QPainter& painter, const QRectF& contents, int state, std::int64_t animationMs, bool running);

// The whole pixels the animated part of a figure in contents covers; empty
// for a figure too small to draw.
QRect treeAnimatedRect(const QRect& contents);

}  // namespace tamr
