// What the front end knows of the tunnel: one record condensed from the
// run-state file and the disconnect completion record that the background
// service publishes, and the predicates the window's gates decide with.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

namespace tamr {

// Trust status of the run-state file.
enum TunnelFileStatus : int {
  TunnelFileAbsent = 0,
  TunnelFileUntrusted = 1,
  TunnelFileValid = 2,
};

// What classifyTunnelState makes of a state for the window.
enum TunnelClass : int {
  TunnelIgnore = 0,
  TunnelInProgress = 1,
  TunnelUnknown = 2,
  TunnelLive = 3,
  TunnelError = 4,
  TunnelStopped = 5,
};

// The window's connect-wait values that change the classification.
inline constexpr int kConnectWaitRequested = 1;
inline constexpr int kConnectWaitExpired = 3;

// A "running" state not refreshed for this long is stale.
inline constexpr qint64 kStaleAfterMs = 90000;

struct TunnelState {
  int status = TunnelFileUntrusted;
  QString state;
  QString reason;
  QString virtual_ip;
  QString transport;
  QDateTime updated_at;
  QString request_id;
  QString outcome;
  QDateTime completed_at;
  quint64 session_id = 0;
  quint64 bytes_in = 0;
  quint64 bytes_out = 0;
  bool stale = false;

  bool isStopped() const;
  bool isLive() const;
  // connectWaitMode: kConnectWaitRequested, kConnectWaitExpired, else 0 or 2.
  int classifyTunnelState(int connectWaitMode) const;
};

// The carrier shown after the virtual IP ("UDP/FD"); empty unless live.
QString transportLabel(const TunnelState& state);

// The run-state document as the service writes it; now decides staleness.
TunnelState parseStateFile(const QByteArray& bytes, const QDateTime& lastWrite, const QDateTime& now);

// The top-level member key of raw as an exact unsigned 64-bit counter, read
// from the raw text (the JSON parser's doubles lose digits past 2^53) and
// checked against its optional decimal-text mirror key + "_decimal" in object.
bool readExactCounter(const QByteArray& raw, const QJsonObject& object, const QString& key, quint64& value);

}  // namespace tamr

Q_DECLARE_METATYPE(tamr::TunnelState)
