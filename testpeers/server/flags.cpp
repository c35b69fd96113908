#include "testpeers/server/flags.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "base/bytes.h"

namespace tamrel::testpeers::server {

namespace {

// The names the carriers' clients in this code base expect when the
// certificates are made here.
constexpr std::string_view kDefaultNames = "tunnel.test,wss.tamrel.test";

bool IsCarrier(std::string_view name) {
  return std::find(std::begin(carrierNames), std::end(carrierNames), name) != std::end(carrierNames);
}

bool Known(std::string_view name) {
  static constexpr std::string_view others[] = {"psk", "vip", "cert", "key", "names", "tun", "help"};
  return IsCarrier(name) || std::find(std::begin(others), std::end(others), name) != std::end(others);
}

std::vector<std::string> SplitNames(std::string_view list) {
  std::vector<std::string> names;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view name = list.substr(0, comma);
    if (!name.empty()) names.emplace_back(name);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return names;
}

base::Result<base::Bytes> ParsePSK(std::string_view hex, std::string_view from) {
  auto psk = base::HexDecode(hex);
  if (!psk || psk->size() != pskSize) {
    if (psk) base::Wipe(*psk);
    return base::Fail(base::Errorf("{} must be {} bytes in hex", from, pskSize));
  }
  return psk;
}

}  // namespace

base::Result<ServerFlags> ParseFlags(const std::vector<std::string_view>& args,
                                     std::optional<std::string_view> psk_from_env) {
  std::map<std::string, std::string, std::less<>> given;
  for (std::string_view arg : args) {
    if (arg == "--help") {
      ServerFlags help;
      help.help = true;
      return help;
    }
    if (!arg.starts_with("--")) return base::Fail(base::Errorf("unexpected argument '{}'", std::string(arg)));
    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(2, equals == std::string_view::npos ? arg.size() : equals - 2);
    if (!Known(name)) return base::Fail(base::Errorf("unknown flag --{}", name));
    if (equals == std::string_view::npos) return base::Fail(base::Errorf("flag --{} needs a value (--{}=...)", name, name));
    if (!given.emplace(name, arg.substr(equals + 1)).second) {
      return base::Fail(base::Errorf("flag --{} given twice", name));
    }
  }

  ServerFlags flags;
  if (auto psk = given.find("psk"); psk != given.end()) {
    auto parsed = ParsePSK(psk->second, "--psk");
    if (!parsed) return base::Fail(parsed.error());
    flags.psk = std::move(*parsed);
  } else if (psk_from_env) {
    auto parsed = ParsePSK(*psk_from_env, pskEnvironmentVariable);
    if (!parsed) return base::Fail(parsed.error());
    flags.psk = std::move(*parsed);
  } else {
    return base::Fail(base::Errorf("a PSK is required: --psk or {}", pskEnvironmentVariable));
  }

  if (auto vip = given.find("vip"); vip != given.end()) {
    auto addr = base::ParseAddr(vip->second);
    if (!addr || !addr->Is4()) return base::Fail(base::Errorf("--vip must be an IPv4 address, not '{}'", vip->second));
    flags.vip = *addr;
  }

  for (std::string_view carrier : carrierNames) {
    auto at = given.find(carrier);
    if (at == given.end()) continue;
    auto addr = base::ParseAddrPort(at->second);
    if (!addr) return base::Fail(base::Errorf("--{} must be ip:port, not '{}'", carrier, at->second));
    flags.listeners.push_back({std::string(carrier), *addr});
  }
  if (flags.listeners.empty()) {
    return base::Fail(base::NewError("nothing to serve: give at least one of --udp --tcp --tls --ws --wss --quic"));
  }

  const bool hasCert = given.contains("cert"), hasKey = given.contains("key");
  if (hasCert != hasKey) return base::Fail(base::NewError("--cert and --key go together"));
  if (hasCert) {
    flags.certFile = given.at("cert");
    flags.keyFile = given.at("key");
  }
  auto names = given.find("names");
  flags.names = SplitNames(names != given.end() ? std::string_view(names->second) : kDefaultNames);
  if (flags.names.empty()) return base::Fail(base::NewError("--names needs at least one name"));

  if (auto tun = given.find("tun"); tun != given.end()) {
    if (tun->second.empty()) return base::Fail(base::NewError("--tun needs a device name"));
    flags.tun = tun->second;
  }
  return flags;
}

std::string Usage() {
  return fmt::format(
      "usage: tamrel-testserver [flags]\n"
      "A test tunnel server: answers hellos under a PSK on the carriers asked for and\n"
      "forwards the clients' IP packets to a TUN device, or answers ICMP echoes itself.\n"
      "  --psk=HEX        the {}-byte PSK (else from ${})\n"
      "  --vip=IPV4       the virtual IP assigned to every client after its handshake\n"
      "  --udp=IP:PORT    listen for UDP (likewise --tcp, --tls, --ws, --wss, --quic);\n"
      "                   port 0 takes any, and the \"listening\" line tells which\n"
      "  --cert=PEM --key=PEM  the TLS, WSS and QUIC certificate and key; without them a\n"
      "                   test authority and certificate are made for --names\n"
      "  --names=A,B      names for the certificates made (default {}); the\n"
      "                   first also names QUIC's self-signed certificate\n"
      "  --tun=NAME       create TUN device NAME and forward to it (address it and set\n"
      "                   it up with ip(8)); without it, echo requests are answered\n"
      "Runs until SIGINT or SIGTERM. Prints one line per listener, session and event.\n",
      pskSize, pskEnvironmentVariable, kDefaultNames);
}

}  // namespace tamrel::testpeers::server
