// Test support: the fake control plane program over HTTPS on loopback,
// serving the replies of one script, with a test authority that signs its
// certificate and a record of every request that reached it.
#pragma once

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QSslCertificate>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <vector>

#include "gui/member_api.h"
#include "testpeers/stream_certs.h"

namespace tamr::testing {

inline constexpr char kFakeControlProgram[] = TAMREL_FAKECONTROL_PROGRAM;

struct RecordedCall {
  QString method;
  QString path;
  QList<QPair<QString, QString>> headers;
  QByteArray body;

  QString header(const QString& name) const {
    for (const auto& [key, value] : headers) {
      if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return QString();
  }
};

// The envelope {"ok", "data"} the control plane answers with.
inline QJsonObject envelope(bool ok, const QJsonObject& data) { return QJsonObject{{"ok", ok}, {"data", data}}; }

// One reply of a script: a JSON body with a status, and headers.
inline QJsonObject jsonReply(const QJsonValue& body, int status = 200, const QJsonArray& headers = {}) {
  QJsonObject reply{{"status", status}, {"json", body}};
  if (!headers.isEmpty()) reply.insert("headers", headers);
  return reply;
}

class FakeControl {
 public:
  // script: path → reply object or array of them (served in turn).
  static std::unique_ptr<FakeControl> Start(const QJsonObject& script) {
    auto fake = std::unique_ptr<FakeControl>(new FakeControl());
    if (!fake->start(script)) return nullptr;
    return fake;
  }
  ~FakeControl() {
    process_.terminate();
    process_.waitForFinished(5000);
  }

  const QString& base() const { return base_; }
  const QString& caFile() const { return caFile_; }
  QList<QSslCertificate> authority() const { return QSslCertificate::fromPath(caFile_); }
  // A client of this fake that trusts its authority.
  std::unique_ptr<MemberApi> client(const QString& base_suffix = QString()) const {
    auto api = std::make_unique<MemberApi>(base_ + base_suffix);
    api->addTrustedCertificates(authority());
    return api;
  }

  std::vector<RecordedCall> calls() const {
    std::vector<RecordedCall> calls;
    QFile record(dir_.filePath("record.jsonl"));
    if (!record.open(QIODevice::ReadOnly)) return calls;
    for (const QByteArray& line : record.readAll().split('\n')) {
      if (line.isEmpty()) continue;
      const QJsonObject object = QJsonDocument::fromJson(line).object();
      RecordedCall call{object["method"].toString(), object["path"].toString(), {},
                        object["body"].toString().toUtf8()};
      for (const QJsonValue& pair : object["headers"].toArray()) {
        call.headers.append({pair.toArray()[0].toString(), pair.toArray()[1].toString()});
      }
      calls.push_back(call);
    }
    return calls;
  }

 private:
  FakeControl() = default;

  bool start(const QJsonObject& script) {
    auto certs = tamrel::testpeers::TestCertificates::Make({"127.0.0.1"});
    if (!certs) return false;
    certs_.emplace(std::move(*certs));
    caFile_ = QString::fromStdString(certs_->CAFile());
    QFile script_file(dir_.filePath("script.json"));
    if (!script_file.open(QIODevice::WriteOnly) || script_file.write(QJsonDocument(script).toJson()) < 0) return false;
    script_file.close();
    process_.setProgram(kFakeControlProgram);
    process_.setArguments({"--script=" + script_file.fileName(), "--record=" + dir_.filePath("record.jsonl"),
                           "--scheme=https", "--cert=" + QString::fromStdString(certs_->CertFile()),
                           "--key=" + QString::fromStdString(certs_->KeyFile())});
    process_.start();
    if (!process_.waitForStarted(5000)) return false;
    while (!process_.canReadLine()) {
      if (!process_.waitForReadyRead(5000)) return false;
    }
    const QString line = QString::fromUtf8(process_.readLine()).trimmed();
    if (!line.startsWith("listening ")) return false;
    base_ = line.mid(QString("listening ").size());
    return true;
  }

  QTemporaryDir dir_;
  std::optional<tamrel::testpeers::TestCertificates> certs_;
  QString caFile_;
  QProcess process_;
  QString base_;
};

}  // namespace tamr::testing
