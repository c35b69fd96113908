#include "gui/member_api.h"

#include <QJsonDocument>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include "gui/display_language.h"

namespace tamr {
namespace {

constexpr char kLoginPath[] = "/api/tamrel/member/auth/login";
constexpr char kRegisterPath[] = "/api/tamrel/member/auth/register";
constexpr char kLogoutPath[] = "/api/tamrel/member/auth/logout";
constexpr char kSessionPath[] = "/api/tamrel/member/auth/session";
constexpr char kSessionCookie[] = "tamrel_member_session";
constexpr char kTimedOutProperty[] = "tamrelTimedOut";
constexpr char kAuthSentProperty[] = "tamrelAuthSent";
constexpr int kHttpsDefaultPort = 443;

const char* sectionPath(AccountSection section) {
  switch (section) {
    case AccountSection::MembershipSnapshot:
      return "/api/tamrel/client/membership/snapshot";
    case AccountSection::DailyFreeTime:
      return "/api/tamrel/client/free-claims/daily";
    case AccountSection::Profile:
      return "/api/tamrel/member/profile";
    case AccountSection::Points:
      return "/api/tamrel/client/points/status";
    case AccountSection::Referrals:
      return "/api/tamrel/client/referral/status";
  }
  return "";
}

int httpStatus(const QNetworkReply* reply) {
  return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QJsonObject bodyObject(QNetworkReply* reply) { return QJsonDocument::fromJson(reply->readAll()).object(); }

bool hasUserInfo(const QUrl& url) { return !url.userInfo().isEmpty(); }

// The session token as the sign-in reply's cookies carry it; a later cookie
// of the name wins over an earlier one.
QString sessionCookieToken(const QNetworkReply* reply) {
  QString token;
  const auto cookies = reply->header(QNetworkRequest::SetCookieHeader).value<QList<QNetworkCookie>>();
  for (const QNetworkCookie& cookie : cookies) {
    if (cookie.name() == kSessionCookie) token = QString::fromUtf8(QByteArray::fromPercentEncoding(cookie.value()));
  }
  return token;
}

QString credentialsStatusText(int status, const QJsonObject& root) {
  QString reason = root.value("data").toObject().value("denied_reason").toString();
  if (reason.isEmpty()) reason = root.value("error").toString();
  const QString code = QString::number(status);
  if (status >= 300 && status <= 399) {
    return pickText("The sign-in endpoint redirected (HTTP %1). Credentials were not resent.",
                    "登入端點回應轉址（HTTP %1）；未重新傳送登入資料。")
        .arg(code);
  }
  if (status == 401 && reason == "valid_email_required") {
    return pickText("Enter a valid email address.", "請輸入有效的電子郵箱地址。");
  }
  if (status == 401 && reason == "invalid_credentials") {
    return pickText("The email or password was not accepted. Check both and try again.",
                    "電子郵箱或密碼未獲接受，請檢查後再試。");
  }
  if (status == 429) {
    return pickText("Too many sign-in attempts. Wait a moment before trying again.", "登入嘗試過多，請稍候再試。");
  }
  return pickText("Sign-in request rejected (HTTP %1).", "登入請求遭拒（HTTP %1）。").arg(code);
}

}  // namespace

QString normalizeApiBase(const QString& text) {
  QString base = text.trimmed();
  while (base.endsWith('/')) base.chop(1);
  return base;
}

QNetworkRequest buildApiRequest(const QString& url, const QString& token) {
  QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
  request.setRawHeader("Accept", "application/json");
  // The session cookie is written below from the saved token; the manager's
  // own store would otherwise mix in (or keep) cookies of other replies.
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
  // A redirect would carry the credentials or the token to a place nobody
  // checked.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  if (!token.isEmpty()) {
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setRawHeader("Cookie", QByteArray(kSessionCookie) + "=" + token.toUtf8().toPercentEncoding());
  }
  return request;
}

void armReplyTimeout(QNetworkReply* reply, int milliseconds) {
  auto* timer = new QTimer(reply);
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, reply, [reply] {
    if (reply->isFinished()) return;
    reply->setProperty(kTimedOutProperty, true);
    reply->abort();
  });
  QObject::connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
  timer->start(milliseconds);
}

bool replyTimedOut(const QNetworkReply* reply) {
  return reply->property(kTimedOutProperty).toBool() || reply->error() == QNetworkReply::TimeoutError;
}

MemberApi::MemberApi(const QString& api_base, QObject* parent) : QObject(parent), base_(normalizeApiBase(api_base)) {
  qRegisterMetaType<MemberSession>();
}

void MemberApi::addTrustedCertificates(const QList<QSslCertificate>& certificates) { extraTrust_ += certificates; }

QNetworkRequest MemberApi::request(const QString& path, const QString& token) const {
  QNetworkRequest request = buildApiRequest(base_ + path, token);
  if (!extraTrust_.isEmpty()) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(extraTrust_);
    request.setSslConfiguration(tls);
  }
  return request;
}

void MemberApi::login(const QString& email, const QString& password) { postCredentials(kLoginPath, email, password); }

void MemberApi::registerAccount(const QString& email, const QString& password) {
  postCredentials(kRegisterPath, email, password);
}

void MemberApi::postCredentials(const QString& path, const QString& email, const QString& password) {
  const QUrl base(base_, QUrl::TolerantMode);
  if (!base.isValid() || base.host().isEmpty() || base.hasQuery() || base.hasFragment() || hasUserInfo(base) ||
      base.scheme() != "https") {
    emit authFailed(pickText("The sign-in service URL is invalid.", "登入服務網址無效。"));
    return;
  }
  QNetworkRequest request = this->request(path, QString());
  request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  const QString trimmed_email = email.trimmed();
  const QJsonObject credentials{{"email", trimmed_email}, {"password", password}};
  QNetworkReply* reply = network_.post(request, QJsonDocument(credentials).toJson(QJsonDocument::Compact));
  armReplyTimeout(reply, limits_.credentialsMs);
  connect(reply, &QNetworkReply::requestSent, reply, [reply] { reply->setProperty(kAuthSentProperty, true); });
  connect(reply, &QNetworkReply::finished, this,
          [this, reply, trimmed_email] { handleCredentialsReply(reply, trimmed_email); });
}

void MemberApi::handleCredentialsReply(QNetworkReply* reply, const QString& email) {
  reply->deleteLater();
  const int status = httpStatus(reply);
  if (replyTimedOut(reply)) {
    if (status != 0) {
      emit authFailed(pickText("The sign-in response did not finish in time.", "登入回應未能在時限內完成。"));
    } else if (reply->property(kAuthSentProperty).toBool()) {
      emit authFailed(pickText("The sign-in request was sent, but no response arrived in time.",
                               "登入請求已送出，但未能在時限內收到回應。"));
    } else {
      emit authFailed(pickText("The sign-in connection timed out before sending the request.",
                               "登入連線在送出請求前逾時。"));
    }
    return;
  }
  const QJsonObject root = bodyObject(reply);
  if (status != 0 && (status < 200 || status > 299)) {
    emit authFailed(credentialsStatusText(status, root));
    return;
  }
  if (reply->error() != QNetworkReply::NoError) {
    emit authFailed(pickText("Sign-in network error (%1).", "登入網路錯誤（%1）。").arg(int(reply->error())));
    return;
  }
  const QJsonObject data = root.value("data").toObject();
  const QString user_ref = memberUserRef(data);
  if (status == 0 || root.value("ok") != QJsonValue(true) || data.value("authenticated") != QJsonValue(true) ||
      user_ref.trimmed().isEmpty()) {
    emit authFailed(pickText("Invalid sign-in response.", "登入回應格式有誤。"));
    return;
  }
  // The token comes from the cookie alone, never from the body.
  const QString token = sessionCookieToken(reply);
  if (token.isEmpty()) {
    emit authFailed(pickText("Sign-in response is missing the session cookie.", "登入回應缺少會話 Cookie。"));
    return;
  }
  emit authSucceeded(MemberSession{token, email, base_, user_ref, QString()});
}

QNetworkReply* MemberApi::get(const QString& path, const QString& token) {
  QNetworkRequest request = this->request(path, token);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  QNetworkReply* reply = network_.get(request);
  armReplyTimeout(reply, limits_.requestMs);
  return reply;
}

void MemberApi::checkSession(const MemberSession& session, QObject* receiver, AccountReadCallback callback) {
  if (!sameApiOrigin(session)) {
    callback(AccountReadResult{ReadNotThisAccount, 0, {}});
    return;
  }
  QNetworkReply* reply = get(kSessionPath, session.token);
  connect(reply, &QNetworkReply::finished, receiver,
          [reply, callback = std::move(callback), expected = session.userRef] {
            callback(parseSessionReply(reply, expected));
          });
  // Made after the callback's connection, so it runs after it, and also
  // when the receiver is already gone.
  connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

void MemberApi::readAccountSection(AccountSection section, const MemberSession& session, QObject* receiver,
                                   AccountReadCallback callback) {
  if (!sameApiOrigin(session) || session.userRef.isEmpty()) {
    callback(AccountReadResult{ReadNotThisAccount, 0, {}});
    return;
  }
  QNetworkReply* reply = get(sectionPath(section), session.token);
  connect(reply, &QNetworkReply::finished, receiver,
          [reply, section, callback = std::move(callback), user_ref = session.userRef] {
            AccountReadResult result = parseAccountReply(reply);
            if (result.kind == ReadSucceeded && !accountReferenceMatches(section, result.data, user_ref)) {
              result = AccountReadResult{ReadNotThisAccount, 0, {}};
            }
            // Only the session check may say the session has ended.
            if (result.kind == ReadSignedOut) result.kind = ReadDeclined;
            callback(result);
          });
  connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

void MemberApi::logout(const MemberSession& session) {
  if (!sameApiOrigin(session)) return;
  QNetworkRequest request = this->request(kLogoutPath, session.token);
  request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  QNetworkReply* reply = network_.post(request, QByteArray("{}"));
  armReplyTimeout(reply, limits_.requestMs);
  connect(reply, &QNetworkReply::finished, this, [this, reply] {
    const AccountReadResult result = parseAccountReply(reply);
    reply->deleteLater();
    const bool confirmed = result.kind == ReadSucceeded && result.data.value("logged_out").isBool() &&
                           result.data.value("authenticated") == QJsonValue(false);
    if (!confirmed) emit logoutUnconfirmed();
  });
}

bool MemberApi::sameApiOrigin(const MemberSession& session) const {
  if (session.token.trimmed().isEmpty()) return false;
  const QUrl saved(normalizeApiBase(session.apiBase), QUrl::TolerantMode);
  const QUrl own(base_, QUrl::TolerantMode);
  if (!saved.isValid() || !own.isValid()) return false;
  if (saved.host().isEmpty() || saved.scheme() != "https") return false;
  if (saved.scheme() != own.scheme() || saved.host(QUrl::FullyDecoded) != own.host(QUrl::FullyDecoded) ||
      saved.port(kHttpsDefaultPort) != own.port(kHttpsDefaultPort) ||
      saved.path(QUrl::FullyEncoded) != own.path(QUrl::FullyEncoded)) {
    return false;
  }
  if (saved.hasQuery() || saved.hasFragment() || own.hasQuery() || own.hasFragment()) return false;
  return !hasUserInfo(saved) && !hasUserInfo(own);
}

}  // namespace tamr
