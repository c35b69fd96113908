// The front end's one way to ask the background service to connect or to
// disconnect: a small request file dropped into the shared state directory,
// written so that the service never sees it half-done and trusts its writer.
#pragma once

#include <QObject>
#include <QString>

namespace tamr {

inline constexpr qint64 kRequestFileLimit = 65536;
// The request's name in the state directory; the service renames a request
// it takes to this name plus ".claimed" and a suffix of its own.
inline constexpr char kRequestFileName[] = "connect-request.json";

class KernelBridge : public QObject {
  Q_OBJECT

 public:
  explicit KernelBridge(QObject* parent = nullptr);

  void setStateDir(const QString& stateDir) { stateDir_ = stateDir; }
  QString stateDir() const { return stateDir_; }
  // The ID of the last disconnect request written; empty when the last
  // attempt failed or none was made.
  QString lastDisconnectRequestId() const { return lastDisconnectRequestId_; }

  // The new request's ID, or empty text when nothing was written.
  QString writeRequestFile(const QString& action, const QString& apiBase, const QString& sessionToken);

 public slots:
  bool requestConnect(const QString& apiBase, const QString& sessionToken);
  bool requestDisconnect();

 signals:
  void started();
  void kernelLog(const QString& line);

 private:
  QString stateDir_;
  QString lastDisconnectRequestId_;
};

}  // namespace tamr
