#include "gui/tunnel_state.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QStringList>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>

#include "base/netip.h"
#include "gui/iso_date_time.h"

namespace tamr {
namespace {

const QStringList kStateWords = {"stopped", "running", "error", "starting", "connected"};

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skipSpace(std::string_view text, std::size_t pos) {
  while (pos < text.size() && isJsonSpace(text[pos])) ++pos;
  return pos;
}

// The quote that ends the string whose text starts at begin: the next one
// not preceded by an odd run of backslashes (each backslash escapes the
// byte after it), found with memchr since run-state files are mostly text.
std::size_t closingQuote(std::string_view text, std::size_t begin) {
  for (std::size_t from = begin; from < text.size();) {
    const void* hit = std::memchr(text.data() + from, '"', text.size() - from);
    if (hit == nullptr) return std::string_view::npos;
    const std::size_t quote = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    std::size_t backslashes = 0;
    while (quote - backslashes > begin && text[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote;
    from = quote + 1;
  }
  return std::string_view::npos;
}

// The counter after the colon at colon, when it is a bare canonical
// unsigned 64-bit decimal ending the member.
std::optional<quint64> counterAfterColon(std::string_view text, std::size_t colon) {
  const std::size_t begin = skipSpace(text, colon + 1);
  std::size_t end = begin;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  if (end == begin) return std::nullopt;
  const std::size_t after = skipSpace(text, end);
  if (after >= text.size() || (text[after] != ',' && text[after] != '}')) return std::nullopt;
  // A leading zero is the only way the digits can differ from the number's
  // own decimal form once from_chars has refused overflow.
  if (text[begin] == '0' && end - begin > 1) return std::nullopt;
  quint64 value = 0;
  const auto [stop, error] = std::from_chars(text.data() + begin, text.data() + end, value);
  if (error != std::errc() || stop != text.data() + end) return std::nullopt;
  return value;
}

// The address in canonical form, or empty for one that is not usable as the
// tunnel's address.
QString usableVirtualIp(const QString& text) {
  const auto addr = tamrel::base::ParseAddr(text.toStdString());
  if (!addr || addr->IsLoopback() || addr->IsUnspecified()) return {};
  return QString::fromStdString(addr->String());
}

}  // namespace

// The toolkit's parser takes
// milliseconds only, so the fraction is cut to three digits first.
bool readExactCounter(const QByteArray& raw, const QJsonObject& object, const QString& key, quint64& value) {
  const std::string_view text(raw.constData(), static_cast<std::size_t>(raw.size()));
  const QByteArray wanted = key.toUtf8();
  const std::string_view keyBytes(wanted.constData(), static_cast<std::size_t>(wanted.size()));
  int depth = 0;
  int occurrences = 0;
  std::optional<quint64> found;
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == '"') {
      const std::size_t begin = pos + 1;
      const std::size_t end = closingQuote(text, begin);
      if (end == std::string_view::npos) return false;
      pos = end;
      if (depth != 1 || text.substr(begin, end - begin) != keyBytes) continue;
      const std::size_t colon = skipSpace(text, end + 1);
      if (colon >= text.size() || text[colon] != ':') continue;
      if (++occurrences > 1) return false;
      found = counterAfterColon(text, colon);
      if (!found) return false;
    }
  }
  if (!found) return false;
  const QJsonValue mirror = object.value(key + QStringLiteral("_decimal"));
  if (mirror.isUndefined()) {
    value = *found;
    return true;
  }
  if (!mirror.isString() || mirror.toString() != QString::number(*found)) return false;
  value = *found;
  return true;
}

TunnelState parseStateFile(const QByteArray& bytes, const QDateTime& lastWrite, const QDateTime& now) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return {};
  const QJsonObject object = document.object();
  const QString state = object.value(QStringLiteral("state")).toString();
  if (!kStateWords.contains(state)) return {};
  TunnelState st;
  if (!readExactCounter(bytes, object, QStringLiteral("session_id"), st.session_id) ||
      !readExactCounter(bytes, object, QStringLiteral("bytes_in"), st.bytes_in) ||
      !readExactCounter(bytes, object, QStringLiteral("bytes_out"), st.bytes_out)) {
    return {};
  }
  st.status = TunnelFileValid;
  st.state = state;
  st.reason = object.value(QStringLiteral("reason")).toString();
  if (state != QStringLiteral("running")) return st;

  st.virtual_ip = usableVirtualIp(object.value(QStringLiteral("virtual_ip")).toString());
  st.transport = object.value(QStringLiteral("transport")).toString();
  const QJsonValue updatedAt = object.value(QStringLiteral("updated_at"));
  st.updated_at = updatedAt.isUndefined() ? lastWrite : parseIsoDateTime(updatedAt.toString());
  st.stale = !st.updated_at.isValid() || st.updated_at.msecsTo(now) >= kStaleAfterMs;
  return st;
}

bool TunnelState::isStopped() const {
  return !stale && (status == TunnelFileAbsent || (status == TunnelFileValid && state == QStringLiteral("stopped")));
}

bool TunnelState::isLive() const {
  return status == TunnelFileValid && state == QStringLiteral("running") && !stale && session_id != 0 &&
         !virtual_ip.isEmpty();
}

int TunnelState::classifyTunnelState(int connectWaitMode) const {
  const bool requested = connectWaitMode == kConnectWaitRequested;
  const bool expired = connectWaitMode == kConnectWaitExpired;
  // What a state the window cannot act on means: nothing yet right after a
  // request, otherwise that the tunnel's condition is unknown.
  const int undecided = requested ? TunnelIgnore : TunnelUnknown;
  if (status != TunnelFileValid) return undecided;
  if (state == QStringLiteral("running")) {
    if (stale) return undecided;
    if (session_id != 0 && !virtual_ip.isEmpty()) return TunnelLive;
    return undecided;
  }
  if (expired) return TunnelUnknown;
  if (state == QStringLiteral("stopped")) return requested ? TunnelIgnore : TunnelStopped;
  if (state == QStringLiteral("starting") || state == QStringLiteral("connected")) return TunnelInProgress;
  if (state == QStringLiteral("error")) return TunnelError;
  return TunnelUnknown;
}

QString transportLabel(const TunnelState& state) {
  static const QStringList kCarriers = {"udp",     "wss",     "tcp",     "quic",     "tls",     "ws",
                                        "mux-udp", "mux-wss", "mux-tcp", "mux-quic", "mux-tls", "mux-ws"};
  const QString suffix = QStringLiteral("|fd");
  if (!state.isLive() || !state.transport.endsWith(suffix)) return {};
  const QString carrier = state.transport.chopped(suffix.size());
  if (!kCarriers.contains(carrier)) return {};
  return carrier.toUpper() + QStringLiteral("/FD");
}

}  // namespace tamr
