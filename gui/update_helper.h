// One run of the update helper ("tamrel-winclient.exe" beside the front
// end) with a time limit and a cap on what it may print, and its one JSON
// reply: the front end's whole update traffic goes through it.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <functional>

class QObject;

namespace tamr {

inline constexpr qint64 kUpdateHelperOutputLimit = 16384;
inline constexpr int kUpdateCheckLimitMs = 35000;
inline constexpr int kUpdateStageLimitMs = 660000;
inline constexpr int kInstallerVerificationLimitMs = 60000;

// The time limits of the update flow, in one place so that tests can
// shorten them.
struct UpdateTimeLimits {
  int checkMs = kUpdateCheckLimitMs;
  int stageMs = kUpdateStageLimitMs;
  int verificationMs = kInstallerVerificationLimitMs;
};

// Either a data object and an empty error, or an empty object and the
// user's text of the failure.
using UpdateHelperCallback = std::function<void(const QJsonObject& data, const QString& error)>;

// Runs the helper with arguments unless the installation is not the
// standard one; callback is called exactly once, on owner's thread, also
// when the helper is killed for its limit or its output.
void runUpdateHelper(QObject* owner, const QStringList& arguments, int limit_ms, UpdateHelperCallback callback);

// The whole text is 13 ASCII digits.
bool isThirteenDigitBuild(const QString& text);

}  // namespace tamr
