#include "bridge/connect.h"

#include <fmt/format.h>

#include <functional>
#include <string>

#include "base/log.h"
#include "base/text.h"
#include "bridge/redial_plan.h"
#include "bridge/rungs.h"
#include "transport/conn/resolve.h"

namespace tamrel::bridge {

const base::Error ErrBridgePSKRequired = base::NewError("tamrel/bridge: psk required");

namespace {

constexpr std::string_view kAutoWord = "auto";

std::string protocolWord(std::string_view protocol) {
  std::string word = base::AsciiLower(base::TrimSpace(protocol));
  return word.empty() ? std::string(kAutoWord) : word;
}

std::string entryAddress(const EntryCandidate& candidate) {
  return transport::JoinHostPort(candidate.Host, std::to_string(candidate.Port));
}

std::string joined(const std::vector<std::string>& texts) { return fmt::format("{}", fmt::join(texts, "; ")); }

// A ladder rung's port on an "auto" entry: the entry's own where the
// session has the rung at all.
int entryRungPort(int sessionPort, int entryPort) { return sessionPort > 0 ? entryPort : sessionPort; }

}  // namespace

std::string entryLabelOf(const EntryCandidate& candidate) {
  return entryAddress(candidate) + "/" + protocolWord(candidate.Protocol);
}

base::Result<std::shared_ptr<Bridge>> dialEntry(const base::Context& ctx, const EntryCandidate& candidate,
                                                std::span<const std::uint8_t> psk, const connectOptions& options) {
  auto entry = normalizeEntryCandidate(candidate.Host, candidate.Port, candidate.Protocol);
  if (!entry) return base::Fail(entry.error());
  const std::string address = entryAddress(*entry);
  const int port = static_cast<int>(entry->Port);
  const std::string& word = entry->Protocol;
  constexpr bool probe = true;
  if (word == "udp") return dial(ctx, "udp", address, psk, udpProbeTimeout, probe);
  if (word == "tcp") return dial(ctx, "tcp", address, psk, {}, probe);
  if (word == "tls") return dialTLS(ctx, address, psk, port, {}, probe);
  if (word == "ws") return dialWS(ctx, address, psk, port, {}, probe);
  if (word == "wss") return dialWSS(ctx, address, psk);
  if (word == "quic") return dialQUIC(ctx, address, psk, port, quicDialTimeout, probe);

  connectOptions own = options;
  own.probeRungs = true;
  own.tlsPort = entryRungPort(options.tlsPort, port);
  own.wsPort = entryRungPort(options.wsPort, port);
  own.quicPort = entryRungPort(options.quicPort, port);
  ladderOutcome outcome = dialLadder(ctx, address, psk, own);
  if (outcome.bridge) return outcome.bridge;
  return base::Fail(base::NewError(joined(outcome.failures)));
}

ladderOutcome dialLadder(const base::Context& ctx, std::string_view address, std::span<const std::uint8_t> psk,
                         const connectOptions& options) {
  using Rung = std::function<base::Result<std::shared_ptr<Bridge>>()>;
  const bool probe = options.probeRungs;
  ladderOutcome outcome;
  // Whether the rung connected; a failed one leaves only its text behind.
  // The session that connects redials along the ladder from its rung on,
  // in place of that rung's own redial.
  auto attempt = [&](std::string_view word, const Rung& rung) {
    auto bridge = rung();
    if (bridge) {
      (*bridge)->setRedialTransport(ladderRedialPlan(address, word, options));
      outcome.bridge = std::move(*bridge);
      return true;
    }
    const std::string& text = bridge.error().Message();
    outcome.failures.push_back(fmt::format("{} {}", word, text.empty() ? "failed" : text));
    return false;
  };

  if (attempt("udp", [&] { return dial(ctx, "udp", address, psk, udpProbeTimeout, probe); })) return outcome;
  if (options.quicPort > 0 &&
      attempt("quic", [&] { return dialQUIC(ctx, address, psk, options.quicPort, quicDialTimeout, probe); })) {
    return outcome;
  }
  if (options.tlsPort > 0 && attempt("tls", [&] { return dialTLS(ctx, address, psk, options.tlsPort, {}, probe); })) {
    return outcome;
  }
  if (options.wsPort > 0 && attempt("ws", [&] { return dialWS(ctx, address, psk, options.wsPort, {}, probe); })) {
    return outcome;
  }
  attempt("tcp", [&] { return dial(ctx, "tcp", address, psk, {}, probe); });
  return outcome;
}

base::Result<std::shared_ptr<Bridge>> Connect(std::string_view address, std::span<const std::uint8_t> psk,
                                              std::vector<ConnectOption> options) {
  if (psk.empty()) return base::Fail(ErrBridgePSKRequired);
  connectOptions settings = applyConnectOptions(options);
  bool secure = false;
  if (!settings.userSelected) {
    auto checked = validateEntries(settings.entries);
    if (!checked) return base::Fail(base::Wrap(checked.error(), "tamrel/bridge: invalid entry candidates"));
    settings.entries = std::move(checked->entries);
    secure = checked->secure;
  }
  settings.probeRungs = !settings.entries.empty() && !settings.userSelected;

  const base::Context ctx = base::Context::Background();
  std::vector<std::string> failures;
  if (!settings.userSelected) {
    for (std::size_t i = 0; i < settings.entries.size(); ++i) {
      const EntryCandidate& entry = settings.entries[i];
      const std::size_t n = i + 1;
      auto bridge = dialEntry(ctx, entry, psk, settings);
      if (!bridge) {
        failures.push_back(fmt::format("entry#{} {} {}", n, entryLabelOf(entry), bridge.error().Message()));
        continue;
      }
      const std::string label = fmt::format("entry#{} {}", n, entryLabelOf(entry));
      (*bridge)->setEntryLabel(label);
      base::Logf("tamrel/bridge: 建连落点 {}", label);
      (*bridge)->initDNSOptions();
      return bridge;
    }
    // A secure list names the only carriers the lease allows.
    if (secure) return base::Fail(base::Errorf("tamrel/bridge: {}", joined(failures)));
  }

  ladderOutcome ladder = dialLadder(ctx, address, psk, settings);
  if (ladder.bridge) {
    base::Logf("tamrel/bridge: 建连落点 主梯 {}", ladder.bridge->ConnectedEntry());
    ladder.bridge->initDNSOptions();
    return ladder.bridge;
  }
  failures.insert(failures.end(), ladder.failures.begin(), ladder.failures.end());
  return base::Fail(base::Errorf("tamrel/bridge: {}", joined(failures)));
}

}  // namespace tamrel::bridge
