/*
 * Tests the animated tree figure in two ways: by its pixels, drawn into images and compared with
 * computed colours or with a reference frame, and by its behaviour in a live window. The window
 * tests start from showConnectedFigure(), which leaves a running figure whose time comes from
 * nowMs_, so they move time by adding to that number and never wait for it. The animation pauses
 * when the figure is unseen or inactive, leaves Connected, or finds system animation turned off,
 * and keeps its elapsed time until it is reset. After a change the tests let the event loop run,
 * because the figure learns of most changes through events. cleanup() destroys the window and
 * turns system animation back on between rows.
 */
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdint>
#include <memory>

#include "gui/tree_figure.h"
#include "gui/tree_flow_widget.h"
#include "gui/ui_state.h"
#include "platform/user32.h"

namespace win = tamrel::platform;
using tamr::TreeFlowWidget;

namespace {

// The image as drawn on white, with nothing of the widget but its painting.
QImage renderOnWhite(QWidget& widget) {
  QImage image(widget.size(), QImage::Format_ARGB32);
  image.fill(Qt::white);
  // Empty flags matter: the default ones also draw the window background, which would cover the
  // white fill and spoil comparisons with pure white.
  widget.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
  return image;
}

// The largest difference in a single channel, so a tolerance of 3 means that no channel is off by
// more than 3.
int channelDistance(QColor a, QColor b) {
  return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// colour laid over base at the given opacity.
QColor over(QColor colour, double opacity, QColor base) {
  // Adding 0.5 rounds to nearest instead of cutting off. Red 122 at opacity 0.08 over 255 is 9.76
  // + 234.6 = 244.36, which gives 244.
  auto mix = [&](int c, int b) { return static_cast<int>(c * opacity + b * (1 - opacity) + 0.5); };
  return QColor(mix(colour.red(), base.red()), mix(colour.green(), base.green()), mix(colour.blue(), base.blue()));
}

bool setClientAreaAnimation(bool on) {
  // This setting takes its value in the pointer argument itself, not in memory it points to, hence
  // the cast of 1 or 0.
  return win::SystemParametersInfoW(win::SPI_SETCLIENTAREAANIMATION, 0, reinterpret_cast<win::PVOID>(on ? 1 : 0),
                                    win::SPIF_UPDATEINIFILE | win::SPIF_SENDCHANGE) != win::FALSE;
}

// A message through the application's native filters, as the event
// dispatcher hands them on; true when one of them consumed it.
bool dispatchNativeMessage(const QByteArray& eventType, win::UINT message) {
  win::MSG msg{};
  // The remaining fields stay zero, so a filter can tell these messages apart by number and event
  // type alone.
  msg.message = message;
  qintptr result = 0;
  return QAbstractEventDispatcher::instance()->filterNativeEvent(eventType, &msg, &result);
}

// A frame of the figure, four times enlarged so thin lines cover whole
// pixels, and where a point of the tree's unit space falls in it.
constexpr int kFrameZoom = 4;
// Side of the figure in its own units; the image is 800 pixels wide.
constexpr int kFrameSide = 200;

QImage figureFrame(int state, std::int64_t animationMs, bool running) {
  QImage image(kFrameSide * kFrameZoom, kFrameSide * kFrameZoom, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  // Scaling the painter, not the rectangle, keeps the figure's geometry at 200 units and merely
  // draws it finer, so positions worked out for that size still hold.
  painter.scale(kFrameZoom, kFrameZoom);
  tamr::paintTreeFigure(painter, QRectF(0, 0, kFrameSide, kFrameSide), state, animationMs, running);
  return image;
}

QPoint framePixel(QPointF unit) {
  // Unit point (50, 50) is the centre of the frame, and 1.12 turns tree units into frame units.
  // The point (53.6, 9) becomes (104.03, 54.08) in the frame and pixel (416, 216) in the image.
  // This has to match the layout in paintTreeFigure, or the tests look at the wrong pixels.
  const QPointF scaled = (QPointF(kFrameSide / 2.0, kFrameSide / 2.0) + (unit - QPointF(50, 50)) * 1.12) * kFrameZoom;
  return scaled.toPoint();
}

QPointF strokePoint(int stroke, double lengthFraction) {
  const tamr::TreeStroke& s = tamr::treeStrokes().at(stroke);
  // The detour through percentAtLength is needed because a path's percent is not proportional to
  // length where it has curves. A fraction of 0.5 is therefore the middle as measured along the
  // stroke.
  return s.path.pointAtPercent(s.path.percentAtLength(lengthFraction * s.length));
}

}  // namespace

class TreeFlowWidgetTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanup();

  void scaleFollowsTheSmallerSide_data();
  void scaleFollowsTheSmallerSide();
  void ringTakesTheStateColour_data();
  void ringTakesTheStateColour();
  void flowLayerFollowsTheTimeline_data();
  void flowLayerFollowsTheTimeline();

  void runsOnlyWhenConnected_data();
  void runsOnlyWhenConnected();
  void pausesUnseenAndResumesWithTheTimeKept_data();
  void pausesUnseenAndResumesWithTheTimeKept();
  void leavingConnectedStartsTheGrowthAgain();
  void followsTheSystemAnimationSetting_data();
  void followsTheSystemAnimationSetting();
  void clicksReachTheWidgetBehind();
  void aTickRepaintsOnlyTheTree();

 private:
  // A shown, active window holding a figure in Connected, its time driven
  // by the test's clock.
  void showConnectedFigure();

  QTemporaryDir host_;
  // Owns the figure through Qt's parent link; tree_ is a plain pointer into it and is valid only
  // while the window lives.
  std::unique_ptr<QWidget> window_;
  TreeFlowWidget* tree_ = nullptr;
  // The clock lambda reads this member at each call, so adding to it is all it takes to move the
  // figure's time.
  std::int64_t nowMs_ = 0;
};

void TreeFlowWidgetTest::initTestCase() {
  QVERIFY(host_.isValid());
  // Set once, before any widget or settings call. The folder serves the whole run, so a changed
  // setting could reach later tests if cleanup() did not restore it.
  qputenv("TAMREL_WINHOST_DIR", host_.path().toUtf8());
}

void TreeFlowWidgetTest::cleanup() {
  // Cleared first, since destroying the window deletes the figure as well.
  tree_ = nullptr;
  window_.reset();
  // Runs after failed rows too, so a test that stops with animation off does not affect the next
  // one.
  QVERIFY(setClientAreaAnimation(true));
}

void TreeFlowWidgetTest::showConnectedFigure() {
  window_ = std::make_unique<QWidget>();
  window_->resize(200, 400);
  auto* layout = new QVBoxLayout(window_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  tree_ = new TreeFlowWidget(window_.get());
  layout->addWidget(tree_);
  // The clock goes in before the state is set, so that no start time is taken from a real clock
  // and later mixed with the test's.
  tree_->setClock([this] { return nowMs_; });
  // An arbitrary start well away from zero: the times the tests expect are elapsed ones, and a
  // figure reporting the raw clock would fail.
  nowMs_ = 1'000'000;
  tree_->setState(tamr::Connected);
  window_->show();
  window_->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(window_.get()));
  // Lets the pending show and activation events reach the figure, which decides on them whether to
  // run.
  QCoreApplication::processEvents();
  QVERIFY(tree_->animationRunning());
}

void TreeFlowWidgetTest::scaleFollowsTheSmallerSide_data() {
  QTest::addColumn<QSize>("size");
  QTest::addColumn<double>("scale");  // 0: nothing painted
  QTest::newRow("side 8") << QSize(8, 300) << 0.0;
  QTest::newRow("side 8 across") << QSize(300, 8) << 0.0;
  QTest::newRow("side 5") << QSize(5, 5) << 0.0;
  QTest::newRow("200x400 full size") << QSize(200, 400) << 1.0;
  QTest::newRow("400x400 no larger") << QSize(400, 400) << 1.0;
  // The rows fit (smaller side - 8) / 176, held between 0 and 1: 100 gives 92/176, 200 would give
  // 1.09 and is held at 1, and 8 or less leaves nothing to draw.
  QTest::newRow("100x100") << QSize(100, 100) << 92.0 / 176.0;
}

// The halo (diameter 176 at full scale) is the figure's outer edge: a pixel
// just inside it is tinted, one just outside is untouched.
void TreeFlowWidgetTest::scaleFollowsTheSmallerSide() {
  QFETCH(QSize, size);
  QFETCH(double, scale);
  TreeFlowWidget tree;
  tree.setState(tamr::ReadySignedIn);
  tree.resize(size);
  const QImage image = renderOnWhite(tree);

  if (scale == 0.0) {
    // Every pixel is examined, as a figure that should not be there could leave a trace anywhere.
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) QCOMPARE(image.pixelColor(x, y), QColor(Qt::white));
    return;
  }
  const int cx = size.width() / 2, cy = size.height() / 2;
  // For 100x100 this is 88 * 92 / 176 = 46, so the inside pixel is at y = 50 - 46 = 4 and the
  // outside one at y = 2. The row between them is left out because smoothing of the edge may tint
  // it.
  const int haloRadius = static_cast<int>(88 * scale + 0.5);
  const QColor tint = over(tamr::treeStateColour(tamr::ReadySignedIn), 0.08, Qt::white);
  const QColor inside = image.pixelColor(cx, cy - haloRadius);       // distance r-1..r
  const QColor outside = image.pixelColor(cx, cy - haloRadius - 2);  // distance r+1..r+2
  QVERIFY2(channelDistance(inside, tint) <= 3, qPrintable(inside.name()));
  QCOMPARE(outside, QColor(Qt::white));
}

void TreeFlowWidgetTest::ringTakesTheStateColour_data() {
  QTest::addColumn<int>("state");
  QTest::addColumn<QColor>("colour");
  // Written out here rather than asked of treeStateColour, so a changed colour in the figure's own
  // table fails the test.
  const QColor grey("#7A8A7E"), amber("#9B651D"), green("#2E5E3A"), red("#B3261E");
  QTest::newRow("Initializing") << int(tamr::Initializing) << grey;
  QTest::newRow("Welcome") << int(tamr::Welcome) << grey;
  QTest::newRow("ReadySignedOut") << int(tamr::ReadySignedOut) << grey;
  QTest::newRow("ReadySignedIn") << int(tamr::ReadySignedIn) << grey;
  QTest::newRow("CheckingSession") << int(tamr::CheckingSession) << amber;
  QTest::newRow("Connecting") << int(tamr::Connecting) << amber;
  QTest::newRow("Connected") << int(tamr::Connected) << green;
  QTest::newRow("StatusUnknown") << int(tamr::StatusUnknown) << amber;
  QTest::newRow("Disconnecting") << int(tamr::Disconnecting) << amber;
  QTest::newRow("Recovering") << int(tamr::Recovering) << amber;
  QTest::newRow("Error") << int(tamr::Error) << red;
  // A number outside the known states must still give a drawable figure, in the neutral colour.
  QTest::newRow("unknown value") << 42 << grey;
}

// At full scale the ring's outline (diameter 148, width 2) covers the pixel
// row 74..75 above the centre whole: three quarters ring colour over the halo.
void TreeFlowWidgetTest::ringTakesTheStateColour() {
  QFETCH(int, state);
  QFETCH(QColor, colour);
  TreeFlowWidget tree;
  tree.setState(state);
  tree.resize(200, 400);
  const QImage image = renderOnWhite(tree);

  // Two layers from the bottom up: the halo at 0.08 over white, then the ring at 0.75. For the red
  // channel of grey, 122 over 255 gives 244, and 122 over that gives 153.
  const QColor expected = over(colour, 0.75, over(colour, 0.08, Qt::white));
  const QColor ring = image.pixelColor(100, 200 - 75);
  // Opacities are kept in 8 bits, so a channel may be a few steps off.
  QVERIFY2(channelDistance(ring, expected) <= 5, qPrintable(ring.name() + " want " + expected.name()));

  const QString frames = QStringLiteral(TAMREL_BINARY_DIR) + "/gui/tree_flow_widget_frames";
  QVERIFY(QDir().mkpath(frames));
  // The pictures are for looking at and are not compared with anything. The state is padded to two
  // digits, as in state-04.png, so the files sort in order.
  QVERIFY(tree.grab().save(frames + QString("/state-%1.png").arg(state, 2, 10, QChar('0'))));
}

void TreeFlowWidgetTest::flowLayerFollowsTheTimeline_data() {
  QTest::addColumn<qint64>("timeMs");
  QTest::addColumn<bool>("running");
  QTest::addColumn<QPointF>("point");  // in the tree's unit space
  QTest::addColumn<bool>("againstStill");  // compared with the still Connected figure, else the bare tree
  QTest::addColumn<bool>("differs");

  const QPointF topTipFlash(53.6, 9);  // outside the tip, inside its flash
  const QPointF belowRoot(50, 94.5);   // on the ripple half-way through
  // Rows come in pairs that differ in time or place, one where the effect must show and one where
  // it must not. A glow drawn whole from the start would pass this row but fail the next two.
  QTest::newRow("glow has grown from the root") << qint64(350) << true << strokePoint(0, 0.15) << false << true;
  QTest::newRow("glow not past the growth") << qint64(350) << true << strokePoint(0, 0.85) << false << false;
  QTest::newRow("glow not yet on the branches") << qint64(350) << true << strokePoint(1, 0.5) << false << false;
  // Compared with the still figure, which already has its full glow, so no difference means that
  // growth has reached the same end state.
  QTest::newRow("glow complete once grown") << qint64(2350) << true << strokePoint(1, 0.5) << true << false;
  // Time 0 with running off: a figure that is not animated skips the growth and shows its finished
  // form, instead of an empty tree.
  QTest::newRow("still figure has the whole glow") << qint64(0) << false << strokePoint(1, 0.5) << false << true;
  QTest::newRow("pulse on the trunk in its turn") << qint64(2350) << true << strokePoint(0, 0.5) << true << true;
  QTest::newRow("no pulse on the trunk later") << qint64(3500) << true << strokePoint(0, 0.5) << true << false;
  QTest::newRow("pulse on a twig in its turn") << qint64(1210) << true << strokePoint(4, 0.5) << true << true;
  QTest::newRow("top tip flashes on arrival") << qint64(1100) << true << topTipFlash << true << true;
  QTest::newRow("top tip flash is over") << qint64(1700) << true << topTipFlash << true << false;
  QTest::newRow("ripple early in the cycle") << qint64(2250) << true << belowRoot << true << true;
  QTest::newRow("no ripple later in the cycle") << qint64(2600) << true << belowRoot << true << false;
}

void TreeFlowWidgetTest::flowLayerFollowsTheTimeline() {
  QFETCH(qint64, timeMs);
  QFETCH(bool, running);
  QFETCH(QPointF, point);
  QFETCH(bool, againstStill);
  QFETCH(bool, differs);
  // Inside the ring the background is its white fill whatever the state,
  // so the bare tree of another state shows what the flow layer adds.
  const QImage reference = againstStill ? figureFrame(tamr::Connected, 0, false) : figureFrame(tamr::ReadySignedIn, 0, false);
  const QImage frame = figureFrame(tamr::Connected, timeMs, running);
  const QPoint pixel = framePixel(point);
  const int distance = channelDistance(frame.pixelColor(pixel), reference.pixelColor(pixel));
  if (differs) {
    // The two limits leave a gap on purpose: a distance from 3 to 9 fails either kind of row, so a
    // faint or half-drawn effect is not taken for a clear answer.
    QVERIFY2(distance >= 10, qPrintable(QString("distance %1").arg(distance)));
  } else {
    QVERIFY2(distance <= 2, qPrintable(QString("distance %1").arg(distance)));
  }
}

void TreeFlowWidgetTest::runsOnlyWhenConnected_data() {
  QTest::addColumn<int>("state");
  // Relies on the states being consecutive numbers from Initializing to Error; a state added
  // outside that range would not be covered.
  for (int state = tamr::Initializing; state <= tamr::Error; ++state) {
    QTest::newRow(qPrintable(QString("state %1").arg(state))) << state;
  }
}

void TreeFlowWidgetTest::runsOnlyWhenConnected() {
  QFETCH(int, state);
  // The figure is already running when the state changes, so the other states have to stop it and
  // not merely fail to start it.
  showConnectedFigure();
  tree_->setState(state);
  tree_->updateAnimation();
  QCOMPARE(tree_->animationRunning(), state == tamr::Connected);
}

void TreeFlowWidgetTest::pausesUnseenAndResumesWithTheTimeKept_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("window hidden") << "hide window";
  QTest::newRow("figure hidden") << "hide figure";
  QTest::newRow("window minimised") << "minimise";
  QTest::newRow("window deactivated") << "deactivate";
}

void TreeFlowWidgetTest::pausesUnseenAndResumesWithTheTimeKept() {
  QFETCH(QString, how);
  showConnectedFigure();
  QWidget other;
  // The time to be kept: 300 ms before the pause. The 5000 ms during it must not count, and 200 ms
  // after it bring the total to 500.
  nowMs_ += 300;

  if (how == "hide window") window_->hide();
  if (how == "hide figure") tree_->hide();
  if (how == "minimise") window_->showMinimized();
  if (how == "deactivate") {
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
  }
  QCoreApplication::processEvents();
  QVERIFY(!tree_->animationRunning());
  QCOMPARE(tree_->animationTimeMs(), 300);
  nowMs_ += 5000;
  // Deciding again while still unseen must neither restart the figure nor add the time that has
  // passed.
  tree_->updateAnimation();
  QVERIFY(!tree_->animationRunning());
  QCOMPARE(tree_->animationTimeMs(), 300);

  if (how == "hide window") window_->show();
  if (how == "hide figure") tree_->show();
  if (how == "minimise") window_->showNormal();
  if (how == "deactivate") {
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
  }
  // The offscreen platform keeps its focus window through a hide, so it
  // sends no activation when the window shows again; a desktop would.
  if (how == "hide window") QApplication::setActiveWindow(window_.get());
  QCoreApplication::processEvents();
  QVERIFY(tree_->animationRunning());
  nowMs_ += 200;
  QCOMPARE(tree_->animationTimeMs(), 500);
}

void TreeFlowWidgetTest::leavingConnectedStartsTheGrowthAgain() {
  showConnectedFigure();
  nowMs_ += 400;
  tree_->setState(tamr::Disconnecting);
  tree_->updateAnimation();
  // Leaving Connected stops the clock but keeps its reading; going back to the start takes the
  // explicit reset below.
  QCOMPARE(tree_->animationTimeMs(), 400);
  tree_->resetAnimationTime();
  QCOMPARE(tree_->animationTimeMs(), 0);

  tree_->setState(tamr::Connected);
  tree_->updateAnimation();
  QVERIFY(tree_->animationRunning());
  nowMs_ += 100;
  // Gives 100 and not 500: the new run counts from the reset, without the 400 ms of the first one.
  QCOMPARE(tree_->animationTimeMs(), 100);
}

void TreeFlowWidgetTest::followsTheSystemAnimationSetting_data() {
  QTest::addColumn<QByteArray>("eventType");
  QTest::addColumn<uint>("message");
  QTest::addColumn<bool>("decidesAgain");
  QTest::newRow("settings change, generic") << QByteArray("windows_generic_MSG") << uint(win::WM_SETTINGCHANGE) << true;
  QTest::newRow("settings change, dispatcher") << QByteArray("windows_dispatcher_MSG") << uint(win::WM_SETTINGCHANGE)
                                               << true;
  // The two negative rows vary one thing each, the message number or the event type, so a filter
  // that looked at just one of them would fail.
  QTest::newRow("another message") << QByteArray("windows_generic_MSG") << uint(0x0010) << false;
  QTest::newRow("another event type") << QByteArray("xcb_generic_event_t") << uint(win::WM_SETTINGCHANGE) << false;
}

// The setting is read when the figure decides: a settings-change message
// makes it decide on the next turn of the event loop, and the message goes
// on to the window.
void TreeFlowWidgetTest::followsTheSystemAnimationSetting() {
  QFETCH(QByteArray, eventType);
  QFETCH(uint, message);
  QFETCH(bool, decidesAgain);
  showConnectedFigure();
  nowMs_ += 250;

  QVERIFY(setClientAreaAnimation(false));
  QVERIFY(!dispatchNativeMessage(eventType, message));
  // Still running although the setting is already off: the decision is put off to the event loop
  // and is not made inside the filter.
  QVERIFY(tree_->animationRunning());
  QCoreApplication::processEvents();
  QCOMPARE(tree_->animationRunning(), !decidesAgain);
  // In the negative rows the figure goes on with the setting off, since nothing made it read the
  // setting. cleanup() turns the setting on again.
  if (!decidesAgain) return;
  QCOMPARE(tree_->animationTimeMs(), 250);
  // A direct request to decide comes to the same answer, which shows that the setting is consulted
  // and the message is a mere trigger.
  tree_->updateAnimation();
  QVERIFY(!tree_->animationRunning());

  QVERIFY(setClientAreaAnimation(true));
  QVERIFY(!dispatchNativeMessage(eventType, message));
  QCoreApplication::processEvents();
  QVERIFY(tree_->animationRunning());
  nowMs_ += 50;
  // 250 ms from before the pause plus 50 after it; the stop through the setting keeps time just as
  // hiding does.
  QCOMPARE(tree_->animationTimeMs(), 300);
}

// Records the mouse presses that reach the figure.
class PressCounter : public QObject {
 public:
  int presses = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress) ++presses;
    // Returning false passes the event on, so counting does not itself keep a press from the
    // figure or the button.
    return false;
  }
};

void TreeFlowWidgetTest::clicksReachTheWidgetBehind() {
  QWidget window;
  window.resize(200, 200);
  auto* behind = new QPushButton("behind", &window);
  behind->setGeometry(0, 0, 200, 200);
  auto* tree = new TreeFlowWidget(&window);
  tree->setGeometry(0, 0, 200, 200);
  // The figure lies on top and covers the whole button, so the button gets a click only if the
  // figure lets the mouse through.
  tree->raise();
  PressCounter counter;
  tree->installEventFilter(&counter);
  QSignalSpy clicked(behind, &QPushButton::clicked);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));

  // Sent to the native window, so Qt itself looks up which widget is under the point. A click sent
  // straight to a widget would skip that lookup and prove nothing.
  QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(100, 100));
  QCOMPARE(clicked.count(), 1);
  QCOMPARE(counter.presses, 0);
}

// Records the region of each paint the figure gets.
class PaintRecorder : public QObject {
 public:
  QList<QRegion> regions;
  bool eventFilter(QObject*, QEvent* event) override {
    // The type is checked before the cast, since the filter sees all events of the figure.
    if (event->type() == QEvent::Paint) regions.append(static_cast<QPaintEvent*>(event)->region());
    return false;
  }
};

void TreeFlowWidgetTest::aTickRepaintsOnlyTheTree() {
  showConnectedFigure();
  QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  // The paints caused by showing the window are handled before the recorder is installed,
  // otherwise the first region recorded could be the whole widget.
  QCoreApplication::processEvents();
  PaintRecorder recorder;
  tree_->installEventFilter(&recorder);

  auto* timer = tree_->findChild<QTimer*>();
  QVERIFY(timer != nullptr);
  // Emits the timer's signal by hand, so a tick comes at once without waiting for the interval.
  QVERIFY(QMetaObject::invokeMethod(timer, "timeout"));
  // The tick may only schedule its repaint, so the test keeps the event loop turning until a paint
  // arrives.
  QTRY_VERIFY(!recorder.regions.isEmpty());
  // At full scale the tree spans 80 x 116 pixels about the centre (100, 200).
  QCOMPARE(recorder.regions.first().boundingRect(), QRect(60, 143, 80, 116));
}

// Unlike a main without a GUI, this one creates the QApplication that widgets and window
// activation need.
QTEST_MAIN(TreeFlowWidgetTest)
#include "tree_flow_widget_test.moc"
