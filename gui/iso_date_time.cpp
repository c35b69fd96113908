#include "gui/iso_date_time.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace tamr {
namespace {

constexpr int kMaxFractionDigits = 9;

// Reads exactly count decimal digits at pos; -1 when they are not there.
int readDigits(QStringView text, qsizetype& pos, int count) {
  if (pos + count > text.size()) return -1;
  int value = 0;
  for (int i = 0; i < count; ++i) {
    const QChar c = text[pos + i];
    if (c < u'0' || c > u'9') return -1;
    value = value * 10 + (c.unicode() - u'0');
  }
  pos += count;
  return value;
}

bool expect(QStringView text, qsizetype& pos, char16_t c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// "Z", "+hh", "+hh:mm", "+hhmm" (or "-"), or nothing for local time.
bool readOffset(QStringView text, qsizetype& pos) {
  if (pos == text.size()) return true;
  if (expect(text, pos, u'Z')) return pos == text.size();
  if (!expect(text, pos, u'+') && !expect(text, pos, u'-')) return false;
  const int hours = readDigits(text, pos, 2);
  if (hours < 0 || hours > 23) return false;
  if (pos == text.size()) return true;
  if (text[pos] == u':') ++pos;
  const int minutes = readDigits(text, pos, 2);
  return minutes >= 0 && minutes <= 59 && pos == text.size();
}

}  // namespace

bool isIsoDateTime(const QString& text) {
  const QStringView view(text);
  qsizetype pos = 0;
  const int year = readDigits(view, pos, 4);
  if (year < 0 || !expect(view, pos, u'-')) return false;
  const int month = readDigits(view, pos, 2);
  if (month < 0 || !expect(view, pos, u'-')) return false;
  const int day = readDigits(view, pos, 2);
  if (day < 0 || !QDate::isValid(year, month, day) || !expect(view, pos, u'T')) return false;
  const int hour = readDigits(view, pos, 2);
  if (hour < 0 || !expect(view, pos, u':')) return false;
  const int minute = readDigits(view, pos, 2);
  if (minute < 0 || !expect(view, pos, u':')) return false;
  const int second = readDigits(view, pos, 2);
  if (second < 0 || !QTime::isValid(hour, minute, second)) return false;
  if (expect(view, pos, u'.') || expect(view, pos, u',')) {
    int digits = 0;
    while (pos < view.size() && view[pos] >= u'0' && view[pos] <= u'9') {
      ++pos;
      ++digits;
    }
    if (digits == 0 || digits > kMaxFractionDigits) return false;
  }
  return readOffset(view, pos);
}

QDateTime parseIsoDateTime(const QString& text) {
  if (!isIsoDateTime(text)) return {};
  QString trimmed = text;
  // The fraction, when there is one, follows the 19 characters of seconds.
  constexpr qsizetype fraction = 19;
  if (trimmed.size() > fraction && (trimmed[fraction] == u'.' || trimmed[fraction] == u',')) {
    qsizetype digitsEnd = fraction + 1;
    while (digitsEnd < trimmed.size() && trimmed[digitsEnd].isDigit()) ++digitsEnd;
    QString digits = trimmed.mid(fraction + 1, digitsEnd - fraction - 1).left(3);
    while (digits.size() < 3) digits += u'0';
    trimmed = trimmed.left(fraction) + u'.' + digits + trimmed.mid(digitsEnd);
  }
  return QDateTime::fromString(trimmed, Qt::ISODateWithMs);
}

QString isoUtcSeconds(const QDateTime& now) { return now.toUTC().toString("yyyy-MM-ddTHH:mm:ss") + "Z"; }

}  // namespace tamr
