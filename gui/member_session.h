// The member session the window holds (signed in while the token is not
// empty), the five account reads of the member API and the outcome of a
// session check or an account read.
#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QString>

namespace tamr {

struct MemberSession {
  QString token;
  QString email;
  QString apiBase;
  QString userRef;
  // From the last session check; held in memory only, never saved.
  QString nickname;
};

enum class AccountSection : int {
  MembershipSnapshot = 0,
  DailyFreeTime = 1,
  Profile = 2,
  Points = 3,
  Referrals = 4,
};

// What a session check or an account read came to; the values are the
// kinds the window and the account view tell apart.
enum AccountReadKind : int {
  ReadSucceeded = 0,
  ReadSignedOut = 1,       // code: the HTTP status
  ReadNotThisAccount = 2,  // the reply or the session belongs elsewhere
  ReadTimedOut = 3,
  ReadNetworkError = 4,     // code: the QNetworkReply::NetworkError
  ReadUnacceptedStatus = 5,  // code: the HTTP status
  ReadDeclined = 6,         // code: the HTTP status or 0
  ReadMalformed = 7,
};

struct AccountReadResult {
  int kind = ReadMalformed;
  int code = 0;
  // The accepted object, only for ReadSucceeded.
  QJsonObject data;
};

}  // namespace tamr

Q_DECLARE_METATYPE(tamr::MemberSession)
