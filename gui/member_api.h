// The front end's own client of the control plane's member API: sign-in and
// registration, the session check, logout and the five account reads. Every
// request is asynchronous on the GUI thread; credentials and the session
// token go only to an https base, cookies are handled by hand, redirects are
// never followed and nothing is cached.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <functional>

#include "gui/member_session.h"

class QNetworkReply;

namespace tamr {

// How long each kind of request may take before the client aborts it.
struct MemberApiTimeLimits {
  int credentialsMs = 30000;
  int requestMs = 15000;
};

using AccountReadCallback = std::function<void(const AccountReadResult&)>;

class MemberApi : public QObject {
  Q_OBJECT

 public:
  explicit MemberApi(const QString& api_base, QObject* parent = nullptr);

  const QString& base() const { return base_; }

  void login(const QString& email, const QString& password);
  void registerAccount(const QString& email, const QString& password);
  void logout(const MemberSession& session);
  // callback runs once, in receiver's context, and not at all when receiver
  // is gone before the reply; a session of another base answers before the
  // call returns.
  void checkSession(const MemberSession& session, QObject* receiver, AccountReadCallback callback);
  void readAccountSection(AccountSection section, const MemberSession& session, QObject* receiver,
                          AccountReadCallback callback);
  bool sameApiOrigin(const MemberSession& session) const;

  // Tests shorten the limits and trust their own authority in addition to
  // the system's; the program keeps both as they are.
  void setTimeLimits(const MemberApiTimeLimits& limits) { limits_ = limits; }
  void addTrustedCertificates(const QList<QSslCertificate>& certificates);

 signals:
  void authSucceeded(const tamr::MemberSession& session);
  void authFailed(const QString& message);
  void logoutUnconfirmed();

 private:
  void postCredentials(const QString& path, const QString& email, const QString& password);
  void handleCredentialsReply(QNetworkReply* reply, const QString& email);
  QNetworkReply* get(const QString& path, const QString& token);
  QNetworkRequest request(const QString& path, const QString& token) const;

  QString base_;
  MemberApiTimeLimits limits_;
  QList<QSslCertificate> extraTrust_;
  QNetworkAccessManager network_;
};

QNetworkRequest buildApiRequest(const QString& url, const QString& token);
void armReplyTimeout(QNetworkReply* reply, int milliseconds);
bool replyTimedOut(const QNetworkReply* reply);
QString normalizeApiBase(const QString& text);
QString memberUserRef(const QJsonObject& object);
AccountReadResult parseSessionReply(QNetworkReply* reply, const QString& expected_user_ref);
AccountReadResult parseAccountReply(QNetworkReply* reply);
bool accountReferenceMatches(AccountSection section, const QJsonObject& data, const QString& user_ref);
// The display text of a failed result; empty for a success.
QString accountErrorText(const AccountReadResult& result);

}  // namespace tamr
