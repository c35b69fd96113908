// The front end's view of the tunnel: once a second the run-state file and
// the disconnect completion record are read from the shared state directory
// and the window is told when anything that matters changed.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include "base/clock.h"
#include "gui/tunnel_state.h"

namespace tamr {

inline constexpr int kStatePollIntervalMs = 1000;
inline constexpr qint64 kStateFileLimit = 8388608;
inline constexpr qint64 kCompletionRecordLimit = 4096;

class WinStatePoller : public QObject {
  Q_OBJECT

 public:
  // clock gives the monotonic time of the staleness deadline and the wall
  // time staleness is judged against; it must outlive the poller.
  explicit WinStatePoller(const QString& stateDir, QObject* parent = nullptr,
                          const tamrel::base::Clock& clock = tamrel::base::RealClock());

  // Reads both files now; the result becomes the last state.
  TunnelState readTunnelState();
  TunnelState lastState() const { return last_; }
  bool isRunning() const { return timer_.isActive(); }

 public slots:
  void start();
  void stop();
  // One timer tick: read, and signal a change, or that there was none.
  void poll();

 signals:
  void updated(const tamr::TunnelState& st);
  // A tick whose state equals the last one: what lies beside the two files
  // (the request and its claimed copies) may still have changed.
  void unchanged(const tamr::TunnelState& st);

 private:
  void applyStalenessDeadline(TunnelState& st, const QDateTime& now);
  void readCompletionRecord(TunnelState& st) const;

  QString stateDir_;
  const tamrel::base::Clock& clock_;
  QTimer timer_;
  TunnelState last_;
  quint64 deadlineSessionId_ = 0;
  QDateTime deadlineUpdatedAt_;
  tamrel::base::SteadyTime staleDeadline_{};
};

}  // namespace tamr
