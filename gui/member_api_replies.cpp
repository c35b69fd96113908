// How the member API's replies are read: the session check, the account
// reads (also the logout's), the binding of a reply to the member it was
// asked for, and the texts of failed results.
#include <QJsonDocument>
#include <QNetworkReply>

#include "gui/display_language.h"
#include "gui/member_api.h"

namespace tamr {
namespace {

int httpStatus(const QNetworkReply* reply) {
  return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

AccountReadResult result(int kind, int code = 0) { return AccountReadResult{kind, code, {}}; }

bool isSessionRequiredWord(const QString& word) {
  return word == "member_login_required" || word == "member_session_required";
}

// Whatever the status, a reply in any of these forms says nobody is signed
// in with the token that was sent.
bool reportsSignedOut(const QJsonObject& root, const QJsonObject& data) {
  return data.value("identity_state").toString() == "guest" || data.value("status").toString() == "auth_required" ||
         data.value("auth_required") == QJsonValue(true) ||
         isSessionRequiredWord(data.value("denied_reason").toString()) ||
         (root.value("error").isString() && isSessionRequiredWord(root.value("error").toString()));
}

}  // namespace

QString memberUserRef(const QJsonObject& object) {
  const QJsonValue member = object.value("member");
  if (!member.isObject()) return QString();
  return member.toObject().value("user_ref").toString();
}

AccountReadResult parseSessionReply(QNetworkReply* reply, const QString& expected_user_ref) {
  if (replyTimedOut(reply)) return result(ReadTimedOut);
  const int status = httpStatus(reply);
  if (status != 0 && status != 200) return result(ReadUnacceptedStatus, status);
  if (reply->error() != QNetworkReply::NoError) return result(ReadNetworkError, reply->error());
  if (status == 0) return result(ReadMalformed);

  const QJsonObject root = QJsonDocument::fromJson(reply->readAll()).object();
  const QJsonObject data = root.value("data").toObject();
  const QJsonValue authenticated = root.value("authenticated");
  if (root.value("ok") != QJsonValue(true) || !authenticated.isBool() || data.value("authenticated") != authenticated ||
      root.value("member_present") != authenticated) {
    return result(ReadMalformed);
  }
  if (authenticated.toBool()) {
    const QString ref = memberUserRef(data);
    if (ref.trimmed().isEmpty() || memberUserRef(root) != ref) return result(ReadMalformed);
    if (!expected_user_ref.isEmpty() && expected_user_ref != ref) return result(ReadNotThisAccount);
    const QString nickname = data.value("member").toObject().value("nickname").toString();
    return AccountReadResult{ReadSucceeded, 0, QJsonObject{{"user_ref", ref}, {"nickname", nickname}}};
  }
  // Signed out only when both places say so with an explicit null; a
  // missing key is a reply that is not in this form at all.
  if (root.contains("member") && root.value("member").isNull() && data.contains("member") &&
      data.value("member").isNull()) {
    return result(ReadSignedOut, 200);
  }
  return result(ReadMalformed);
}

AccountReadResult parseAccountReply(QNetworkReply* reply) {
  if (replyTimedOut(reply)) return result(ReadTimedOut);
  const int status = httpStatus(reply);
  if (status == 401) return result(ReadSignedOut, 401);
  if ((status < 200 || status > 299) && status != 403) {
    if (status != 0) return result(ReadUnacceptedStatus, status);
    if (reply->error() != QNetworkReply::NoError) return result(ReadNetworkError, reply->error());
    return result(ReadMalformed);
  }
  const QJsonObject root = QJsonDocument::fromJson(reply->readAll()).object();
  const QJsonObject data = root.value("data").toObject();
  if (reportsSignedOut(root, data)) return result(ReadSignedOut, status);
  if (status == 403) return result(ReadUnacceptedStatus, 403);
  if (reply->error() != QNetworkReply::NoError) return result(ReadNetworkError, reply->error());
  if (!root.value("ok").isBool() || !root.value("data").isObject()) return result(ReadMalformed);
  if (!root.value("ok").toBool() || data.value("status").toString() == "denied") return result(ReadDeclined, 0);
  return AccountReadResult{ReadSucceeded, 0, data};
}

bool accountReferenceMatches(AccountSection section, const QJsonObject& data, const QString& user_ref) {
  const auto text = [&data](const char* key) { return data.value(key).toString(); };
  switch (section) {
    case AccountSection::MembershipSnapshot:
      return text("user_ref") == user_ref;
    case AccountSection::DailyFreeTime:
      return !text("quota_date").isEmpty() && text("claim_ref") == "tamrel_free_" + text("quota_date") + "_" + user_ref;
    case AccountSection::Profile:
      return memberUserRef(data) == user_ref;
    case AccountSection::Points:
      return text("points_ref") == "tamrel_points_" + user_ref;
    case AccountSection::Referrals:
      return text("referral_ref") == "tamrel_ref_" + user_ref;
  }
  return false;
}

QString accountErrorText(const AccountReadResult& result) {
  const QString code = QString::number(result.code);
  switch (result.kind) {
    case ReadSignedOut:
      return pickText("The server confirmed this session is no longer active. Sign in again.",
                      "伺服器確認此會話已失效，請重新登入。");
    case ReadNotThisAccount:
      return pickText("The response could not be matched to this account.", "無法確認回應屬於此帳戶。");
    case ReadTimedOut:
      return pickText("The request timed out. Please try again.", "請求逾時，請再試一次。");
    case ReadNetworkError:
      return pickText("Network error (%1). Check your connection and refresh.", "網路錯誤（%1）。請檢查連線後重新整理。")
          .arg(code);
    case ReadUnacceptedStatus:
      return pickText("The server returned HTTP %1. Please refresh.", "伺服器回傳 HTTP %1，請重新整理。").arg(code);
    case ReadDeclined:
      return pickText("The server declined this request.", "伺服器拒絕了這項請求。");
    case ReadMalformed:
      return pickText("The server response is incomplete or invalid.", "伺服器回應缺少必要資料或格式有誤。");
    default:
      return QString();
  }
}

}  // namespace tamr
