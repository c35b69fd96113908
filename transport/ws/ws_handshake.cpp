#include "transport/ws/ws_handshake.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/encoding.h"
#include "transport/conn/errors.h"
#include "transport/conn/resolve.h"
#include "transport/ws/ws_frame.h"

namespace tamrel::transport {

namespace {

constexpr std::string_view kAcceptGUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

base::Error Malformed(std::string_view what, std::string_view line) {
  return base::Errorf("tamrel/transport: malformed HTTP {} \"{}\"", what, line);
}

// Header lines up to the empty line, continuation lines joined to the one before.
base::Error ReadHeaderLines(WSBufferedReader& br, std::size_t& budget, HTTPHead& head) {
  for (;;) {
    auto line = br.ReadLine(budget);
    if (!line) return line.error();
    if (line->empty()) return {};
    if (line->front() == ' ' || line->front() == '\t') {
      if (head.headers.empty()) return Malformed("header line", *line);
      auto& value = head.headers.back().second;
      value += ' ';
      value += Trim(*line);
      continue;
    }
    auto colon = line->find(':');
    std::string_view name = std::string_view(*line).substr(0, colon == std::string::npos ? 0 : colon);
    if (colon == std::string::npos || name.empty() ||
        name.find_first_of(" \t") != std::string_view::npos) {
      return Malformed("header line", *line);
    }
    head.headers.emplace_back(std::string(name), std::string(Trim(std::string_view(*line).substr(colon + 1))));
  }
}

}  // namespace

base::Result<std::size_t> WSBufferedReader::Read(MutableBytes out) {
  if (out.empty()) return 0;
  if (r_ == w_) {
    // Nothing buffered: a large read goes straight to the stream.
    if (out.size() >= buf_.size()) return conn_->Read(out);
    auto n = conn_->Read(buf_);
    if (!n) return n;
    r_ = 0;
    w_ = *n;
  }
  std::size_t n = std::min(out.size(), w_ - r_);
  std::memcpy(out.data(), buf_.data() + r_, n);
  r_ += n;
  return n;
}

base::Result<std::string> WSBufferedReader::ReadLine(std::size_t& budget) {
  std::string line;
  for (;;) {
    auto* begin = buf_.data() + r_;
    auto* end = buf_.data() + w_;
    auto* lf = std::find(begin, end, static_cast<std::uint8_t>('\n'));
    std::size_t take = static_cast<std::size_t>(lf - begin) + (lf != end ? 1 : 0);
    if (take > budget) {
      return base::Fail(WSError(ErrWSProtocol, fmt::format("upgrade answer header block exceeds {} bytes",
                                                           wsMaxUpgradeHeaderBytes)));
    }
    budget -= take;
    line.append(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(lf - begin));
    r_ += take;
    if (lf != end) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    r_ = w_ = 0;
    auto n = conn_->Read(buf_);
    if (!n) {
      if (base::Is(n.error(), ErrEOF)) return base::Fail(ErrUnexpectedEOF);
      return base::Fail(n.error());
    }
    w_ = *n;
  }
}

std::string WSUpgradeRequest(std::string_view host, std::string_view path, std::string_view key) {
  return fmt::format(
      "GET {} HTTP/1.1\r\n"
      "Host: {}\r\n"
      "Upgrade: websocket\r\n"
      "Connection: Upgrade\r\n"
      "Sec-WebSocket-Key: {}\r\n"
      "Sec-WebSocket-Version: 13\r\n"
      "\r\n",
      path.empty() ? "/" : path, host, key);
}

std::string WSAcceptValue(std::string_view key) {
  std::string input = std::string(key) + std::string(kAcceptGUID);
  std::uint8_t digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  return base::Base64Encode(digest);
}

std::string WSHostValue(std::string_view address) {
  auto split = SplitHostPort(address);
  if (!split) return std::string(address);
  const std::string& host = split->first;
  if (host.find(':') == std::string::npos) return host;
  // HTTP's IP-literal is bracketed, and front ends refuse a bare one. A zone
  // names an interface of this host only, so the server is not told it.
  return "[" + host.substr(0, host.find('%')) + "]";
}

std::string HTTPHead::Get(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualFold(key, name)) return value;
  }
  return {};
}

std::vector<std::string> HTTPHead::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [key, value] : headers) {
    if (EqualFold(key, name)) out.push_back(value);
  }
  return out;
}

base::Result<HTTPHead> ReadHTTPResponseHead(WSBufferedReader& br) {
  std::size_t budget = wsMaxUpgradeHeaderBytes;
  auto line = br.ReadLine(budget);
  if (!line) return base::Fail(line.error());
  // "HTTP/1.1 101 Switching Protocols": version, three-digit code, reason.
  auto sp = line->find(' ');
  if (sp == std::string::npos || !line->starts_with("HTTP/")) return base::Fail(Malformed("response", *line));
  std::string_view rest = std::string_view(*line).substr(sp + 1);
  std::string_view code = rest.substr(0, rest.find(' '));
  if (code.size() != 3 || !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return base::Fail(Malformed("status code", code));
  }
  HTTPHead head;
  head.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  if (base::Error err = ReadHeaderLines(br, budget, head)) return base::Fail(err);
  return head;
}

base::Result<HTTPHead> ReadHTTPRequestHead(WSBufferedReader& br) {
  std::size_t budget = wsMaxUpgradeHeaderBytes;
  auto line = br.ReadLine(budget);
  if (!line) return base::Fail(line.error());
  // "GET /path HTTP/1.1"
  auto first = line->find(' ');
  auto last = line->rfind(' ');
  if (first == std::string::npos || first == last || !std::string_view(*line).substr(last + 1).starts_with("HTTP/")) {
    return base::Fail(Malformed("request", *line));
  }
  HTTPHead head;
  head.method = line->substr(0, first);
  head.target = line->substr(first + 1, last - first - 1);
  if (base::Error err = ReadHeaderLines(br, budget, head)) return base::Fail(err);
  return head;
}

base::Error CheckWSUpgradeResponse(const HTTPHead& response, std::string_view key) {
  if (response.status != 101) return base::Errorf("tamrel/transport: WS 握手响应 {}（want 101）", response.status);
  bool upgrade_token = false;
  for (const auto& value : response.Values("Connection")) {
    std::string_view rest = value;
    while (!upgrade_token) {
      auto comma = rest.find(',');
      upgrade_token = EqualFold(Trim(rest.substr(0, comma)), "upgrade");
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (!EqualFold(response.Get("Upgrade"), "websocket") || !upgrade_token) {
    return WSError(ErrWSProtocol, "missing Upgrade response headers");
  }
  if (response.Get("Sec-WebSocket-Accept") != WSAcceptValue(key)) {
    return WSError(ErrWSProtocol, "Sec-WebSocket-Accept 不匹配");
  }
  return {};
}

}  // namespace tamrel::transport
