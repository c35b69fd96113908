#include "cmd/tamrel-winclient/clientcore/connect_errors.h"

#include <algorithm>
#include <cctype>
#include <string>

#include <fmt/format.h>

#include "cmd/tamrel-winclient/clientcore/fail_makers.h"
#include "wintun/errors.h"

namespace tamrel::winclient {

namespace {

std::string lowerASCII(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

template <std::size_t N>
bool containsAny(std::string_view text, const std::array<std::string_view, N>& markers) {
  return std::any_of(markers.begin(), markers.end(),
                     [&](std::string_view marker) { return text.find(marker) != std::string_view::npos; });
}

classifiedError handshakeFailed(std::string_view server, std::string_view text) {
  return classifiedError{guiFailHandshake, "handshake_failed", fmt::format("握手失败：{}（{}）", server, text),
                         "Handshake failed: the server is reachable but rejected the tunnel (auth/PSK or protocol "
                         "mismatch).",
                         "握手失敗：伺服器可達但拒絕建隧（鑑權/PSK 或協議不符）。"};
}

classifiedError serverUnreachable(std::string_view server, std::string_view text) {
  return classifiedError{guiFailUnreachable, "server_unreachable", fmt::format("地址不可达：{}（{}）", server, text),
                         "Server unreachable. Check this network or the node address.",
                         "伺服器不可達。請檢查目前網路或節點地址。"};
}

std::string_view textOf(const base::Error& err) { return err ? std::string_view(err.Message()) : std::string_view(); }

}  // namespace

classifiedError classifyConnectError(const base::Error& err, std::string_view server) {
  std::string_view text = textOf(err);
  std::string lower = lowerASCII(text);
  if (containsAny(lower, failMarkersHandshake)) return handshakeFailed(server, text);
  if (containsAny(lower, failMarkersNetwork)) return serverUnreachable(server, text);
  return handshakeFailed(server, text);
}

classifiedError humanError(const base::Error& err, std::string_view server) {
  if (const classifiedError* classified = FindClassified(err)) return *classified;
  std::string_view text = textOf(err);
  if (base::Is(err, wintun::ErrDriverMissing)) return failDriverMissing(text);
  if (text.find("握手失败") != std::string_view::npos) return classifyConnectError(err, server);
  if (text.find("桥接已退出") == std::string_view::npos) {
    return classifiedError{guiFailTunPermission, "tun_permission_required", std::string(text),
                           "TUN permission denied: run as administrator and make sure the Wintun driver is installed.",
                           "TUN 權限不足：請以管理員身分執行並確認 Wintun 驅動已安裝。"};
  }
  return serverUnreachable(server, text);
}

}  // namespace tamrel::winclient
