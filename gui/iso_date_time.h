// ISO 8601 date-times as the tunnel client and the front end write them:
// "2026-12-05T08:30:00Z", with fractional seconds of any length up to nine
// digits (the client keeps nanoseconds) and a "Z", an offset or no suffix.
// The toolkit's own ISO parser stops at milliseconds, so longer fractions
// would read as invalid there.
#pragma once

#include <QDateTime>
#include <QString>

namespace tamr {

// Whether text is one complete, valid ISO 8601 date-time.
bool isIsoDateTime(const QString& text);

// The time text holds, when isIsoDateTime accepts it (the fraction kept to
// milliseconds); invalid for any other text.
QDateTime parseIsoDateTime(const QString& text);

// now as UTC ISO 8601 text without fractional seconds, ending in "Z".
QString isoUtcSeconds(const QDateTime& now);

}  // namespace tamr
