// The connect configuration: read from the -config file, checked, completed
// from the saved member session and defaulted to the production control
// plane with the default route, then filled from the granted lease.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"

namespace tamrel::winclient {

// A carrier entry point a lease names, as the session bridge dials it.
struct EntryCandidate {
  std::string Host{};
  std::int64_t Port = 0;
  std::string Protocol{};

  bool operator==(const EntryCandidate&) const = default;
};

// What a granted lease brings; the lease client fills it. The PSK is wiped
// when the record goes away.
struct LeaseMaterial {
  std::string ServerAddr{};
  std::string PSK{};
  std::vector<std::string> DNSServers{};
  std::vector<EntryCandidate> EntryCandidates{};
  std::string RouteLabel{};
  std::string ReportURL{};
  std::string LeaseRef{};
  // A JSON array of rule lines; empty: the lease names none.
  std::string SplitRulesJSON{};
  // A JSON object {"fallback", "filter", "nameservers"}; empty: none.
  std::string DNSPolicyJSON{};
  // The lease came with a carrier policy, which binds this session.
  bool PolicySession = false;
  std::string PolicyCarrier{};
  // The zero time when the policy gave none.
  base::WallTime PolicyExpiresAt{};

  ~LeaseMaterial();
};

// A non-blank Server means the user chose the node, with its PSK, and no
// lease is asked for.
struct Config {
  std::string Server{};
  std::string PSK{};
  std::string Adapter{};
  std::string Address{};
  std::vector<std::string> DNS{};
  // None: never set, so a lease run gets the default route; an empty list
  // was set on purpose and stays empty.
  std::optional<std::vector<std::string>> Routes{};
  int MTU = 0;  // 0: the default
  std::string UserID{};
  std::string UserName{};
  std::string APIBase{};
  std::string SessionToken{};
  std::string ReportURL{};

  // The first failure: a PSK without a chosen node or the other way round,
  // then an MTU outside 576..1500 (0 aside).
  base::Error Validate() const;

  // A copy with every blank field that a lease supplies taken from it.
  Config MergeLeaseMaterial(const LeaseMaterial& material) const;
};

inline constexpr int minConfigMTU = 576;
inline constexpr int maxConfigMTU = 1500;

// The route a lease run takes when the configuration never set one.
inline constexpr std::string_view defaultRoute = "0.0.0.0/0";

// Keys matched without regard to letter case (the last of two that match
// one field wins), unknown keys ignored, a value of the wrong type refused;
// empty input is the empty configuration. Validated before it is returned.
base::Result<Config> ParseConfig(std::string_view bytes);

// The same reading without the validation, for a file that is only one layer
// of a configuration formed from several: the GUI lays it between its
// settings file and its command line, and the connect run validates the
// result.
base::Result<Config> DecodeConfig(std::string_view bytes);

// The member session saved in a state directory, as far as a connect run
// needs it.
struct savedSession {
  std::string APIBase{};  // the normalised base it belongs to
  std::string Token{};
};

// Gives the session saved in the state directory, or none; a session that
// cannot be read counts as none.
using savedSessionLoader = std::function<std::optional<savedSession>(const std::string& stateDir)>;

// The loader until the member-session file can be read: nobody signed in.
std::optional<savedSession> noSavedSession(const std::string& stateDir);

// The configuration a connect run uses: validated; a missing session token
// taken from the session saved for the same control plane; for a lease run
// the production base by default, a session demanded by it, and the
// default route when none was ever set.
base::Result<Config> prepareConnectConfig(Config config, const std::string& stateDir,
                                          const savedSessionLoader& loadSession = noSavedSession);

}  // namespace tamrel::winclient
