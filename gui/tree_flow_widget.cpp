#include "gui/tree_flow_widget.h"

#include <QApplication>
#include <QByteArray>
#include <QEvent>
#include <QHideEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QShowEvent>
#include <chrono>

#include "gui/tree_figure.h"
#include "gui/ui_state.h"
#include "platform/user32.h"

namespace tamr {
namespace {

namespace win = tamrel::platform;

constexpr int kFrameIntervalMs = 16;

std::int64_t steadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A setting that cannot be read counts as off: the figure then stays still.
bool clientAreaAnimationOn() {
  win::BOOL on = win::FALSE;
  return win::SystemParametersInfoW(win::SPI_GETCLIENTAREAANIMATION, 0, &on, 0) != win::FALSE && on != win::FALSE;
}

}  // namespace

TreeFlowWidget::TreeFlowWidget(QWidget* parent)
    : QWidget(parent), clock_(steadyNowMs), animationTimer_(this) {
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

  animationTimer_.setInterval(kFrameIntervalMs);
  animationTimer_.setTimerType(Qt::PreciseTimer);
  connect(&animationTimer_, &QTimer::timeout, this, &TreeFlowWidget::tick);
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &TreeFlowWidget::updateAnimation);
  QCoreApplication::instance()->installNativeEventFilter(this);
}

TreeFlowWidget::~TreeFlowWidget() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
  if (watchedWindow_) watchedWindow_->removeEventFilter(this);
  watchedWindow_ = nullptr;
}

std::int64_t TreeFlowWidget::animationTimeMs() const {
  return accumulatedMs_ + (animationTimer_.isActive() ? elapsedMs() : 0);
}

void TreeFlowWidget::updateAnimation() {
  QWidget* top = window();
  const bool mayRun = isVisible() && QApplication::activeWindow() == top && !top->isMinimized() &&
                      QGuiApplication::applicationState() == Qt::ApplicationActive && state_ == Connected &&
                      clientAreaAnimationOn();
  if (mayRun && !animationTimer_.isActive()) {
    startedMs_ = clock_();
    animationTimer_.start();
    update();
  } else if (!mayRun && animationTimer_.isActive()) {
    pause();
  }
}

// Only a running animation has elapsed time to keep: pausing twice must not
// count the time since the last start again.
void TreeFlowWidget::pause() {
  if (!animationTimer_.isActive()) return;
  accumulatedMs_ += elapsedMs();
  animationTimer_.stop();
  update();
}

void TreeFlowWidget::updateAnimationLater() {
  QMetaObject::invokeMethod(this, &TreeFlowWidget::updateAnimation, Qt::QueuedConnection);
}

// The halo and the ring do not move, so a frame repaints only the tree.
void TreeFlowWidget::tick() { update(treeAnimatedRect(contentsRect())); }

bool TreeFlowWidget::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watchedWindow_) {
    switch (event->type()) {
      case QEvent::WindowActivate:
      case QEvent::WindowStateChange: updateAnimation(); break;
      case QEvent::Hide:
      case QEvent::WindowDeactivate: pause(); break;
      default: break;
    }
  }
  return false;
}

QSize TreeFlowWidget::sizeHint() const { return {192, 192}; }

QSize TreeFlowWidget::minimumSizeHint() const { return {88, 88}; }

void TreeFlowWidget::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  paintTreeFigure(painter, contentsRect(), state_, animationTimeMs(), animationTimer_.isActive());
}

void TreeFlowWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  watchTopLevelWindow();
  updateAnimationLater();
}

void TreeFlowWidget::hideEvent(QHideEvent* event) {
  pause();
  QWidget::hideEvent(event);
}

void TreeFlowWidget::watchTopLevelWindow() {
  QWidget* top = window();
  if (top == watchedWindow_) return;
  if (watchedWindow_) watchedWindow_->removeEventFilter(this);
  watchedWindow_ = top;
  top->installEventFilter(this);
}

// Windows tells every top-level window of a changed system setting; the
// animation setting may be the one, so decide again once the message is done.
bool TreeFlowWidget::nativeEventFilter(const QByteArray& event_type, void* message, qintptr* /*result*/) {
  if (message != nullptr && (event_type == "windows_generic_MSG" || event_type == "windows_dispatcher_MSG") &&
      static_cast<const win::MSG*>(message)->message == win::WM_SETTINGCHANGE) {
    updateAnimationLater();
  }
  return false;
}

}  // namespace tamr
