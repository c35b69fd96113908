/*
 * Turns two files in the state directory into one TunnelState per read and reports on each tick
 * whether it differs from the previous one. A read parses the run state, corrects its status and
 * staleness, then adds the completion record and stores the result as the last state. The
 * staleness deadline is carried from read to read, keyed by session and update time.
 */
#include "gui/win_state_poller.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QUuid>
#include <algorithm>
#include <chrono>
#include <tuple>

#include "gui/iso_date_time.h"
#include "gui/trusted_file.h"

namespace tamr {
namespace {

// Both names begin with a slash because they are appended directly to the directory path.
const QString kStateFileName = QStringLiteral("/state.json");
const QString kCompletionRecordName = QStringLiteral("/connect-request.json.completed");

QDateTime wallNow(const tamrel::base::Clock& clock) {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(clock.WallNow().time_since_epoch());
  return QDateTime::fromMSecsSinceEpoch(since.count(), Qt::UTC);
}

// The lower-case 36-character form, exactly, and not the nil UUID.
bool canonicalRequestId(const QString& text) {
  // QUuid also parses braces and upper case, and gives the nil UUID for text it can't read.
  // Writing the value back and comparing is what refuses those other spellings.
  const QUuid id(text);
  return !id.isNull() && id.toString(QUuid::WithoutBraces) == text;
}

}  // namespace

WinStatePoller::WinStatePoller(const QString& stateDir, QObject* parent, const tamrel::base::Clock& clock)
    : QObject(parent), stateDir_(stateDir), clock_(clock) {
  // Lets the signals carry a TunnelState through queued connections.
  qRegisterMetaType<TunnelState>();
  timer_.setInterval(kStatePollIntervalMs);
  connect(&timer_, &QTimer::timeout, this, &WinStatePoller::poll);
}

// The first tick comes one full interval later; a caller that needs a state at once calls
// readTunnelState or poll itself.
void WinStatePoller::start() { timer_.start(); }

void WinStatePoller::stop() { timer_.stop(); }

TunnelState WinStatePoller::readTunnelState() {
  const TrustedFileRead stateFile = readTrustedFile(stateDir_ + kStateFileName, kStateFileLimit);
  const QDateTime now = wallNow(clock_);
  TunnelState st = parseStateFile(stateFile.bytes, stateFile.lastWrite, now);
  // Set after the parse, which builds a whole new state and is given only bytes and times, not
  // whether the file exists.
  if (stateFile.missing) st.status = TunnelFileAbsent;
  applyStalenessDeadline(st, now);
  readCompletionRecord(st);
  // A direct call moves the baseline too: a change first seen here is not reported as updated by
  // the next poll.
  last_ = st;
  return st;
}

// The wall clock can be stepped while the service's updated_at stands
// still; a deadline on monotonic time still ends such a state after 90 s.
void WinStatePoller::applyStalenessDeadline(TunnelState& st, const QDateTime& now) {
  if (!st.updated_at.isValid() || st.session_id == 0) return;
  // An unchanged pair keeps its deadline, which is how a state that is no longer refreshed runs
  // out.
  if (st.session_id != deadlineSessionId_ || st.updated_at != deadlineUpdatedAt_) {
    deadlineSessionId_ = st.session_id;
    deadlineUpdatedAt_ = st.updated_at;
    // An age of 30 s leaves 60 s. An updated_at in the future counts as age 0 and gets the full 90
    // s; one older than 90 s leaves nothing and is stale at once.
    const qint64 age = std::clamp<qint64>(st.updated_at.msecsTo(now), 0, kStaleAfterMs);
    staleDeadline_ = clock_.Now() + std::chrono::milliseconds(kStaleAfterMs - age);
  }
  // Only ever raises the flag; a stale verdict from the parser stands.
  if (!st.stale) st.stale = clock_.Now() >= staleDeadline_;
}

void WinStatePoller::readCompletionRecord(TunnelState& st) const {
  // Cleared first, so that each early return below leaves no outcome behind.
  st.request_id.clear();
  st.outcome.clear();
  st.completed_at = QDateTime();
  const TrustedFileRead record = readTrustedFile(stateDir_ + kCompletionRecordName, kCompletionRecordLimit);
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(record.bytes, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return;
  const QJsonObject object = document.object();
  const QString requestId = object.value(QStringLiteral("request_id")).toString();
  const QString outcome = object.value(QStringLiteral("outcome")).toString();
  const QDateTime completedAt = parseIsoDateTime(object.value(QStringLiteral("completed_at")).toString());
  // All four members are tested by name, so a size of 4 means there is no other; one extra member
  // rejects the whole record.
  if (object.size() != 4 || object.value(QStringLiteral("action")).toString() != QStringLiteral("disconnect") ||
      !canonicalRequestId(requestId) || !completedAt.isValid() ||
      (outcome != QStringLiteral("restored") && outcome != QStringLiteral("recovery_failed"))) {
    return;
  }
  st.request_id = requestId;
  st.outcome = outcome;
  st.completed_at = completedAt;
}

void WinStatePoller::poll() {
  // Copied before the read, which overwrites last_.
  const TunnelState before = last_;
  const TunnelState now = readTunnelState();
  // updated_at is left out: a refresh that moves only that time is signalled as unchanged, though
  // the state sent carries the new value. A new field that the window should react to has to be
  // added here.
  const auto watched = [](const TunnelState& s) {
    return std::tie(s.status, s.state, s.reason, s.virtual_ip, s.transport, s.bytes_in, s.bytes_out, s.session_id,
                    s.stale, s.request_id, s.outcome, s.completed_at);
  };
  if (watched(before) != watched(now)) {
    emit updated(now);
  } else {
    emit unchanged(now);
  }
}

}  // namespace tamr
