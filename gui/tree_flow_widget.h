// The figure in the middle of the main window: a small tree in a halo and a
// ring coloured by the display state, animated while the tunnel is
// connected and somebody can see it, never against the system's animation
// setting, and never taking input.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>

namespace tamr {

class TreeFlowWidget : public QWidget, public QAbstractNativeEventFilter {
  Q_OBJECT

 public:
  // A monotonic clock in milliseconds.
  using Clock = std::function<std::int64_t()>;

  explicit TreeFlowWidget(QWidget* parent = nullptr);
  ~TreeFlowWidget() override;

  // The window's display state (UiState); the window calls updateAnimation
  // after changing it.
  int state() const { return state_; }
  void setState(int state) { state_ = state; }

  // Starts or pauses the animation as the conditions allow.
  void updateAnimation();
  // Forgets the animation time run so far (leaving the connected state).
  void resetAnimationTime() { accumulatedMs_ = 0; }

  bool animationRunning() const { return animationTimer_.isActive(); }
  // The time the drawing uses: accumulated plus elapsed while running.
  std::int64_t animationTimeMs() const;

  // Replaces the clock the elapsed time is read from (tests drive time).
  void setClock(Clock clock) { clock_ = std::move(clock); }

  bool eventFilter(QObject* watched, QEvent* event) override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool nativeEventFilter(const QByteArray& event_type, void* message, qintptr* result) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void tick();
  void pause();
  void updateAnimationLater();
  void watchTopLevelWindow();
  std::int64_t elapsedMs() const { return clock_() - startedMs_; }

  int state_ = 0;
  QPointer<QWidget> watchedWindow_;
  Clock clock_;
  std::int64_t startedMs_ = 0;  // clock reading when the animation last started
  QTimer animationTimer_;
  std::int64_t accumulatedMs_ = 0;
};

}  // namespace tamr
