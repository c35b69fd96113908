/*
 * Draws one frame of a small tree inside a ring and a halo, on a painter the caller owns. A
 * constant table is turned once into measured cubic paths, and the still tree and the moving layer
 * both walk that list. Only the connected state adds the moving layer: its glow follows the total
 * animation time and so grows once, while pulses, flashes and the ripple follow that time modulo
 * the cycle and repeat. The rectangle to repaint is worked out apart from the painting, so both
 * must keep the same scale and centre.
 */
#include "gui/tree_figure.h"

#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cmath>

#include "gui/ui_state.h"

namespace tamr {
namespace {

// The figure's own size in pixels at full scale, and the margin kept free
// around it inside the widget.
constexpr qreal kFullSide = 176;
constexpr int kMargin = 8;
// Equal to the full side, so the halo just reaches the figure's edge; a larger one would spill
// into the margin.
constexpr qreal kHaloDiameter = 176;
constexpr qreal kRingDiameter = 148;
constexpr qreal kTreeScale = 1.12;
constexpr qreal kTipRadius = 2.8;
// Must outlast the last flash: the twigs are reached at 1060 + 300 = 1360 ms and flash until 1860
// ms, and a shorter cycle would cut them off.
constexpr std::int64_t kPulseCycleMs = 2000;
constexpr int kFlashMs = 500;
constexpr int kRippleMs = 500;

const QColor kStrokeColour(0x24, 0x5B, 0x4D);
const QColor kGlowColour(0x2F, 0xBF, 0xAF);
const QColor kPulseColour(0x84, 0xE7, 0xDB);

struct StrokeRow {
  QPointF start, control1, control2, end;
  qreal width;
  int startMs, durationMs;
  bool dot;
};

// Branches start when the trunk ends and twigs when the branches end (700 and 1060 ms), each from
// its parent's end point, so the movement runs on from stroke to stroke. A changed duration means
// shifting the later starts too.
constexpr StrokeRow kStrokeRows[] = {
    {{50, 88}, {49, 76}, {51, 62}, {50, 50}, 7.5, 0, 700, false},      // trunk
    {{50, 50}, {50, 39}, {50, 22}, {50, 9}, 5, 700, 360, true},        // top branch
    {{50, 50}, {47, 47}, {43, 39}, {40, 31}, 5, 700, 360, false},      // left branch
    {{50, 50}, {53, 47}, {57, 39}, {60, 31}, 5, 700, 360, false},      // right branch
    {{40, 31}, {37, 27}, {31, 25}, {27, 20}, 2.6, 1060, 300, true},    // left twigs
    {{40, 31}, {39, 24}, {37, 17}, {35, 12}, 2.6, 1060, 300, true},
    {{40, 31}, {37, 33}, {33, 35}, {31, 36}, 2.6, 1060, 300, true},
    {{60, 31}, {63, 27}, {69, 25}, {73, 20}, 2.6, 1060, 300, true},    // right twigs
    {{60, 31}, {61, 24}, {63, 17}, {65, 12}, 2.6, 1060, 300, true},
    {{60, 31}, {63, 33}, {67, 35}, {69, 36}, 2.6, 1060, 300, true},
    {{50, 88}, {48, 90}, {46, 91}, {44, 92}, 2.2, 0, 0, false},        // roots
    {{50, 88}, {52, 90}, {54, 91}, {56, 92}, 2.2, 0, 0, false},
};

QColor withOpacity(QColor colour, qreal opacity) {
  colour.setAlphaF(static_cast<float>(std::clamp<qreal>(opacity, 0, 1)));
  return colour;
}

QPen solidPen(const QColor& colour, qreal width, Qt::PenCapStyle cap) {
  return QPen(QBrush(colour), width, Qt::SolidLine, cap, Qt::BevelJoin);
}

void fillDisc(QPainter& painter, const QPointF& centre, qreal radius, const QColor& colour) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  painter.drawEllipse(centre, radius, radius);
}

// The curve parameter where the given fraction of the stroke's length is
// reached (one segment, so the path's percentage is that parameter).
qreal curveParameterAt(const TreeStroke& stroke, qreal lengthFraction) {
  // Equal steps of a cubic's parameter are not equal steps along it; going through the length
  // keeps growth and pulses at an even speed.
  return stroke.path.percentAtLength(std::clamp<qreal>(lengthFraction, 0, 1) * stroke.length);
}

QPointF pointAtLengthFraction(const TreeStroke& stroke, qreal lengthFraction) {
  return stroke.path.pointAtPercent(curveParameterAt(stroke, lengthFraction));
}

QPointF lerp(const QPointF& a, const QPointF& b, qreal t) { return a + (b - a) * t; }

// The stroke's first part, up to the fraction of its length, split off by
// de Casteljau's construction so it lies exactly on the full curve.
QPainterPath leadingPart(const TreeStroke& stroke, qreal lengthFraction) {
  const qreal t = curveParameterAt(stroke, lengthFraction);
  // A path made by one cubicTo has exactly four elements: start, two control points, end. A second
  // segment would make these indices wrong.
  const QPointF p0 = stroke.path.elementAt(0);
  const QPointF p1 = stroke.path.elementAt(1);
  const QPointF p2 = stroke.path.elementAt(2);
  const QPointF p3 = stroke.path.elementAt(3);
  const QPointF p01 = lerp(p0, p1, t);
  const QPointF p12 = lerp(p1, p2, t);
  const QPointF p23 = lerp(p2, p3, t);
  const QPointF p012 = lerp(p01, p12, t);
  const QPointF p123 = lerp(p12, p23, t);
  QPainterPath part(p0);
  part.cubicTo(p01, p012, lerp(p012, p123, t));
  return part;
}

// Takes the total time, not the cycle phase, so a grown stroke stays complete in later cycles. At
// 350 ms the trunk shows half its length and the branches show nothing yet.
void paintGrowthGlow(QPainter& painter, const TreeStroke& stroke, std::int64_t animationMs, bool running) {
  painter.setPen(solidPen(withOpacity(kGlowColour, 0.42), 0.44 * stroke.width, Qt::RoundCap));
  painter.setBrush(Qt::NoBrush);
  if (!running || animationMs >= stroke.start + stroke.duration) {
    painter.drawPath(stroke.path);
  } else if (animationMs > stroke.start) {
    painter.drawPath(leadingPart(stroke, qreal(animationMs - stroke.start) / stroke.duration));
  }
}

void paintPulse(QPainter& painter, const TreeStroke& stroke, int sinceStartMs) {
  const qreal l = qreal(sinceStartMs) / stroke.duration;
  // Rises from 0.35 to full over about the first 7 % of the stroke and falls back over the last 8
  // %, so the pulse is still visible where the next stroke takes over.
  const qreal fade = std::min<qreal>(1, 9 * l + 0.35) * std::min<qreal>(1, 8 * (1 - l) + 0.35);
  // The trunk's 3.2 is cut to 2.6 and a twig's 1.1 raised to 1.3; a branch keeps 2.15.
  const qreal w = std::clamp<qreal>(0.43 * stroke.width, 1.3, 2.6);
  const QPointF head = pointAtLengthFraction(stroke, l);
  // Held at the start point for the first 15 %, so the streak grows out of the joint.
  const QPointF tail = pointAtLengthFraction(stroke, std::max<qreal>(l - 0.15, 0));
  painter.setPen(solidPen(withOpacity(kPulseColour, 0.68 * fade), w, Qt::RoundCap));
  painter.drawLine(tail, head);
  fillDisc(painter, head, w + 1.5, withOpacity(kGlowColour, 0.28 * fade));
  fillDisc(painter, head, w, withOpacity(kGlowColour, fade));
  fillDisc(painter, head, 0.42 * w, withOpacity(Qt::white, 0.6 * fade));
}

void paintTipFlash(QPainter& painter, const TreeStroke& stroke, int sinceArrivalMs) {
  const qreal k = qreal(sinceArrivalMs) / kFlashMs;
  // Peaks at about 0.79 after a ninth of the flash, some 56 ms, then falls smoothly towards 0.
  const qreal m = std::min<qreal>(1, 9 * k) * (1 - k) * (1 - k);
  const QPointF tip = stroke.path.currentPosition();
  fillDisc(painter, tip, 4.3, withOpacity(kPulseColour, 0.7 * m));
  fillDisc(painter, tip, 1.6, withOpacity(Qt::white, 0.75 * m));
}

void paintRootRipple(QPainter& painter, std::int64_t phase) {
  // Over the ripple f goes from 0 to almost 1: the radii grow from 4 by 1 to 16 by 4 while the
  // opacity fades out, so the end shows no jump.
  const qreal f = qreal(phase) / kRippleMs;
  painter.setBrush(Qt::NoBrush);
  painter.setPen(solidPen(withOpacity(kGlowColour, 0.43 * (1 - f) * (1 - f)), 0.8, Qt::SquareCap));
  painter.drawEllipse(QPointF(50, 92), 4 + 12 * f, 1 + 3 * f);
}

void paintFlowLayer(QPainter& painter, std::int64_t animationMs, bool running) {
  // At 4700 ms the phase is 700: the trunk's pulse has just ended and the branches' pulses begin.
  const std::int64_t phase = animationMs % kPulseCycleMs;
  for (const TreeStroke& stroke : treeStrokes()) {
    // Without this the roots, whose duration is 0, would carry a full glow from the first frame.
    if (stroke.duration == 0) continue;
    paintGrowthGlow(painter, stroke, animationMs, running);
    if (!running) continue;
    // Negative until the stroke's turn comes in this cycle, hence the lower bound in the pulse
    // test.
    const int d = static_cast<int>(phase - stroke.start);
    if (d >= 0 && d < stroke.duration) paintPulse(painter, stroke, d);
    if (stroke.dot && d >= stroke.duration && d <= stroke.duration + kFlashMs - 1) {
      paintTipFlash(painter, stroke, d - stroke.duration);
    }
  }
  if (running && phase <= kRippleMs - 1) paintRootRipple(painter, phase);
}

}  // namespace

const std::vector<TreeStroke>& treeStrokes() {
  static const std::vector<TreeStroke> strokes = [] {
    std::vector<TreeStroke> built;
    for (const StrokeRow& row : kStrokeRows) {
      QPainterPath path(row.start);
      path.cubicTo(row.control1, row.control2, row.end);
      // Measured before the path is moved into the list.
      const qreal length = path.length();
      built.push_back({std::move(path), length, row.width, row.startMs, row.durationMs, row.dot});
    }
    return built;
  }();
  return strokes;
}

QColor treeStateColour(int state) {
  switch (state) {
    case CheckingSession:
    case Connecting:
    case StatusUnknown:
    case Disconnecting:
    case Recovering: return QColor(0x9B, 0x65, 0x1D);
    case Connected: return QColor(0x2E, 0x5E, 0x3A);
    case Error: return QColor(0xB3, 0x26, 0x1E);
    // Also takes any number that is not a listed state.
    default: return QColor(0x7A, 0x8A, 0x7E);
  }
}

void paintTreeFigure(QPainter& painter, const QRectF& contents, int state, std::int64_t animationMs, bool running) {
  const qreal side = std::min(contents.width(), contents.height());
  // Comes before save(), so there is nothing to restore; from here on the scale is above 0.
  if (side <= kMargin) return;

  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(contents.left() + contents.width() * 0.5, contents.top() + contents.height() * 0.5);
  // A side of 96 gives 88 / 176 = 0.5; from 184 up the figure stays at full size.
  const qreal scale = std::min<qreal>(side - kMargin, kFullSide) / kFullSide;
  painter.scale(scale, scale);

  const QColor stateColour = treeStateColour(state);
  painter.setPen(Qt::NoPen);
  painter.setBrush(withOpacity(stateColour, 0.08));
  painter.drawEllipse(QPointF(0, 0), kHaloDiameter / 2, kHaloDiameter / 2);

  painter.setPen(solidPen(withOpacity(stateColour, 0.75), 2, Qt::SquareCap));
  // The white fill covers the halo's middle and leaves only a band outside the ring, so the halo
  // has to be painted first.
  painter.setBrush(Qt::white);
  painter.drawEllipse(QPointF(0, 0), kRingDiameter / 2, kRingDiameter / 2);

  painter.scale(kTreeScale, kTreeScale);
  // Applied after the scaling and so counted in tree units: the point (50, 50) lands on the
  // figure's centre.
  painter.translate(-50, -50);

  painter.setBrush(Qt::NoBrush);
  for (const TreeStroke& stroke : treeStrokes()) {
    painter.setPen(solidPen(kStrokeColour, stroke.width, Qt::RoundCap));
    painter.drawPath(stroke.path);
  }
  // A second pass, so that no stroke is painted over a tip.
  for (const TreeStroke& stroke : treeStrokes()) {
    if (stroke.dot) fillDisc(painter, stroke.path.currentPosition(), kTipRadius, kStrokeColour);
  }

  if (state == Connected) paintFlowLayer(painter, animationMs, running);
  painter.restore();
}

QRect treeAnimatedRect(const QRect& contents) {
  const int s = std::min(std::min(contents.width(), contents.height()) - kMargin, static_cast<int>(kFullSide));
  if (s <= 0) return {};
  // The numbers below are pixels at full scale and must enclose everything that moves. The flash
  // on the twig tip at x = 27, with radius 4.3, reaches (50 - 22.7) * 1.12 = 30.6 pixels left of
  // the centre, within the 40 allowed. Anything animated beyond the rectangle would leave old
  // pixels behind when only this part is repainted.
  const qreal x = s / kFullSide;
  const QPointF centre(contents.left() + contents.width() * 0.5, contents.top() + contents.height() * 0.5);
  return QRectF(centre - QPointF(40 * x, 57 * x), QSizeF(80 * x, 116 * x)).toAlignedRect();
}

}  // namespace tamr
