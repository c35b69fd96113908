// The account view's texts: one builder per account read, turning the
// read's "data" object into lines in the display language, and the
// formatters they share. A builder gives empty text when data lacks what it
// needs, which the view shows as an incomplete reply.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

namespace tamr {

enum class ProfileList { Devices, Orders };

QString membershipText(const QJsonObject& data);
QString dailyFreeText(const QJsonObject& data);
QString profileText(const QJsonObject& data, ProfileList which);
QString pointsText(const QJsonObject& data);
QString referralsText(const QJsonObject& data);

// A non-negative exact integer in the system locale's format, else empty.
QString integerText(const QJsonValue& value);
QString tierDisplayName(const QString& word);
// Empty for a negative count of seconds.
QString formatDuration(qint64 seconds);
// An ISO 8601 date-time in local time and the locale's short format, else
// empty.
QString formatTimestamp(const QJsonValue& value);
// "label: value" (with the full-width colon in Chinese); nothing for an
// empty value.
void appendField(QStringList& lines, const QString& label, const QString& value);

}  // namespace tamr
