#include "cmd/tamrel-winclient/session/run_state_codec.h"

#include <cstdint>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "cmd/tamrel-winclient/service/shared_state_path.h"
#include "cmd/tamrel-winclient/session/run_state_time.h"
#include "cmd/tamrel-winclient/session/state_json_writer.h"

namespace tamrel::winclient {

const base::Error errWinLeaseRefConflict = base::NewError("Windows settlement reference has conflicting formats");
const base::Error errWinStateMirrorMismatch = base::NewError("tamrel/winclient: 状态文件的遥测字段不一致");
const base::Error errWinStateCorrupt = base::NewError("tamrel/winclient: 状态文件损坏");
const base::Error errWinLeaseProtectorMissing =
    base::NewError("tamrel/winclient: no lease protection given for the shared state directory");

namespace {

// The reader keeps the file's key order, so that of two keys naming one
// field the later wins, as it would in a reader that streams the file.
using json = nlohmann::ordered_json;

// ---- writing ----

std::string textList(const std::vector<std::string>& texts, int depth) {
  std::vector<std::string> items;
  items.reserve(texts.size());
  for (const std::string& text : texts) items.push_back(quotedJSON(text));
  return jsonArrayText(items, depth);
}

std::string networkText(const networkIdentity& network, int depth) {
  return jsonObjectText({{"gateway", quotedJSON(network.Gateway)},
                         {"interface", quotedJSON(network.Interface)},
                         {"index", fmt::format("{}", network.Index)},
                         {"fingerprint", quotedJSON(network.Fingerprint)}},
                        depth);
}

std::string routesText(const std::vector<ownedWinRoute>& routes, int depth) {
  std::vector<std::string> items;
  items.reserve(routes.size());
  for (const ownedWinRoute& route : routes) {
    items.push_back(jsonObjectText({{"prefix", quotedJSON(route.Prefix)},
                                    {"gateway", quotedJSON(route.Gateway)},
                                    {"index", fmt::format("{}", route.Index)},
                                    {"metric", fmt::format("{}", route.Metric)}},
                                   depth + 1));
  }
  return jsonArrayText(items, depth);
}

std::string timeText(base::WallTime time) { return quotedJSON(formatWinStateTime(time)); }

// ---- reading ----

base::Error typeError(std::string_view key, std::string_view want) {
  return base::Errorf("\"{}\" is not {}", key, want);
}

template <typename Int>
base::Error readInteger(const json& value, std::string_view key, Int& into) {
  if (value.is_null()) return {};
  if (value.is_number_unsigned()) {
    std::uint64_t number = value.get<std::uint64_t>();
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
      into = static_cast<Int>(number);
      return {};
    }
  } else if (value.is_number_integer() && std::numeric_limits<Int>::is_signed) {
    std::int64_t number = value.get<std::int64_t>();
    if (number >= static_cast<std::int64_t>(std::numeric_limits<Int>::min())) {
      into = static_cast<Int>(number);
      return {};
    }
  }
  return typeError(key, fmt::format("an integer from {} to {}", std::numeric_limits<Int>::min(),
                                    std::numeric_limits<Int>::max()));
}

base::Error readText(const json& value, std::string_view key, std::string& into) {
  if (value.is_null()) return {};
  if (!value.is_string()) return typeError(key, "a string");
  into = value.get<std::string>();
  return {};
}

base::Error readOptionalText(const json& value, std::string_view key, std::optional<std::string>& into) {
  if (value.is_null()) return {};
  if (!value.is_string()) return typeError(key, "a string");
  into = value.get<std::string>();
  return {};
}

base::Error readFlag(const json& value, std::string_view key, bool& into) {
  if (value.is_null()) return {};
  if (!value.is_boolean()) return typeError(key, "true or false");
  into = value.get<bool>();
  return {};
}

base::Error readTime(const json& value, std::string_view key, base::WallTime& into) {
  if (value.is_null()) return {};
  if (!value.is_string()) return typeError(key, "an RFC 3339 time");
  auto time = parseWinStateTime(value.get_ref<const std::string&>());
  if (!time) return typeError(key, "an RFC 3339 time");
  into = *time;
  return {};
}

base::Error readBytes(const json& value, std::string_view key, base::Bytes& into) {
  if (value.is_null()) return {};
  if (!value.is_string()) return typeError(key, "Base64 text");
  auto bytes = base::Base64Decode(value.get_ref<const std::string&>());
  if (!bytes) return base::Wrap(bytes.error(), fmt::format("\"{}\"", key));
  into = std::move(*bytes);
  return {};
}

base::Error readTextList(const json& value, std::string_view key, std::vector<std::string>& into) {
  if (value.is_null()) {
    into.clear();
    return {};
  }
  if (!value.is_array()) return typeError(key, "a list of strings");
  std::vector<std::string> texts;
  for (const json& element : value) {
    std::string text;
    if (base::Error err = readText(element, key, text)) return err;
    texts.push_back(std::move(text));
  }
  into = std::move(texts);
  return {};
}

// One key of an object and where its value goes.
template <typename Target>
struct fieldReader {
  std::string_view key;
  base::Error (*read)(const json& value, std::string_view key, Target& into);
};

// Each member of object goes to the field whose key it names, letter case
// aside; members no field names are skipped.
template <typename Target, std::size_t N>
base::Error readObject(const json& object, std::string_view what, const fieldReader<Target> (&fields)[N],
                       Target& into) {
  if (object.is_null()) return {};
  if (!object.is_object()) return typeError(what, "an object");
  for (const auto& [name, value] : object.items()) {
    for (const fieldReader<Target>& field : fields) {
      if (!base::EqualFoldASCII(name, field.key)) continue;
      if (base::Error err = field.read(value, field.key, into)) return err;
      break;
    }
  }
  return {};
}

#define TAMREL_FIELD(Target, key, reader, member) \
  fieldReader<Target> { key, [](const json& v, std::string_view k, Target& t) { return reader(v, k, t.member); } }

const fieldReader<networkIdentity> kNetworkFields[] = {
    TAMREL_FIELD(networkIdentity, "gateway", readText, Gateway),
    TAMREL_FIELD(networkIdentity, "interface", readText, Interface),
    TAMREL_FIELD(networkIdentity, "index", readInteger, Index),
    TAMREL_FIELD(networkIdentity, "fingerprint", readText, Fingerprint),
};

const fieldReader<ownedWinRoute> kRouteFields[] = {
    TAMREL_FIELD(ownedWinRoute, "prefix", readText, Prefix),
    TAMREL_FIELD(ownedWinRoute, "gateway", readText, Gateway),
    TAMREL_FIELD(ownedWinRoute, "index", readInteger, Index),
    TAMREL_FIELD(ownedWinRoute, "metric", readInteger, Metric),
};

base::Error readNetwork(const json& value, std::string_view key, networkIdentity& into) {
  return readObject(value, key, kNetworkFields, into);
}

base::Error readRoutes(const json& value, std::string_view key, std::vector<ownedWinRoute>& into) {
  if (value.is_null()) {
    into.clear();
    return {};
  }
  if (!value.is_array()) return typeError(key, "a list of routes");
  std::vector<ownedWinRoute> routes;
  for (const json& element : value) {
    ownedWinRoute route;
    if (base::Error err = readObject(element, key, kRouteFields, route)) return err;
    routes.push_back(std::move(route));
  }
  into = std::move(routes);
  return {};
}

const fieldReader<winRunStateDocument> kDocumentFields[] = {
    TAMREL_FIELD(winRunStateDocument, "pid", readInteger, State.PID),
    TAMREL_FIELD(winRunStateDocument, "exe", readText, State.Exe),
    TAMREL_FIELD(winRunStateDocument, "started_at", readTime, State.StartedAt),
    TAMREL_FIELD(winRunStateDocument, "updated_at", readTime, State.UpdatedAt),
    TAMREL_FIELD(winRunStateDocument, "server", readText, State.Server),
    TAMREL_FIELD(winRunStateDocument, "adapter", readText, State.Adapter),
    TAMREL_FIELD(winRunStateDocument, "address_cidr", readText, State.AddressCIDR),
    TAMREL_FIELD(winRunStateDocument, "routes", readTextList, State.Routes),
    TAMREL_FIELD(winRunStateDocument, "mtu", readInteger, State.MTU),
    TAMREL_FIELD(winRunStateDocument, "dns_servers", readTextList, State.DNSServers),
    TAMREL_FIELD(winRunStateDocument, "exempt_routes", readTextList, State.ExemptRoutes),
    TAMREL_FIELD(winRunStateDocument, "pin_server", readText, State.PinServer),
    TAMREL_FIELD(winRunStateDocument, "pin_gateway", readText, State.PinGateway),
    TAMREL_FIELD(winRunStateDocument, "pin_network", readNetwork, State.PinNetwork),
    TAMREL_FIELD(winRunStateDocument, "process_created", readInteger, State.ProcessCreated),
    TAMREL_FIELD(winRunStateDocument, "owner_token", readText, State.OwnerToken),
    TAMREL_FIELD(winRunStateDocument, "adapter_index", readInteger, State.AdapterIndex),
    TAMREL_FIELD(winRunStateDocument, "adapter_guid", readText, State.AdapterGUID),
    TAMREL_FIELD(winRunStateDocument, "owned_routes", readRoutes, State.OwnedRoutes),
    TAMREL_FIELD(winRunStateDocument, "dns_changed", readFlag, State.DNSChanged),
    TAMREL_FIELD(winRunStateDocument, "dns_was_static", readFlag, State.DNSWasStatic),
    TAMREL_FIELD(winRunStateDocument, "dns_original", readTextList, State.DNSOriginal),
    TAMREL_FIELD(winRunStateDocument, "dns_preimage_verified", readFlag, State.DNSPreimageVerified),
    TAMREL_FIELD(winRunStateDocument, "network_restored", readFlag, State.NetworkRestored),
    TAMREL_FIELD(winRunStateDocument, "session_id", readInteger, State.SessionID),
    TAMREL_FIELD(winRunStateDocument, "virtual_ip", readText, State.VirtualIP),
    TAMREL_FIELD(winRunStateDocument, "state", readText, State.State),
    TAMREL_FIELD(winRunStateDocument, "reason", readText, State.Reason),
    TAMREL_FIELD(winRunStateDocument, "bytes_in", readInteger, State.BytesIn),
    TAMREL_FIELD(winRunStateDocument, "bytes_out", readInteger, State.BytesOut),
    TAMREL_FIELD(winRunStateDocument, "transport", readText, State.Transport),
    TAMREL_FIELD(winRunStateDocument, "lease_ref", readText, State.LeaseRef),
    TAMREL_FIELD(winRunStateDocument, "lease_ref_dpapi_v1", readBytes, State.LeaseRefDPAPIV1),
    TAMREL_FIELD(winRunStateDocument, "api_base", readText, State.APIBase),
    TAMREL_FIELD(winRunStateDocument, "session_id_decimal", readOptionalText, SessionIDDecimal),
    TAMREL_FIELD(winRunStateDocument, "bytes_in_decimal", readOptionalText, BytesInDecimal),
    TAMREL_FIELD(winRunStateDocument, "bytes_out_decimal", readOptionalText, BytesOutDecimal),
};

#undef TAMREL_FIELD

bool mirrorMatches(const std::optional<std::string>& mirror, std::uint64_t number) {
  return !mirror || *mirror == fmt::format("{}", number);
}

}  // namespace

std::string encodeWinRunStateDocument(const winRunStateDocument& document) {
  const WinRunState& s = document.State;
  constexpr int kDepth = 1;
  std::vector<jsonMember> members;
  auto add = [&](std::string_view key, std::string value) { members.emplace_back(key, std::move(value)); };
  auto addText = [&](std::string_view key, const std::string& text) { add(key, quotedJSON(text)); };
  auto addTextIfSet = [&](std::string_view key, const std::string& text) {
    if (!text.empty()) addText(key, text);
  };
  auto addListIfSet = [&](std::string_view key, const std::vector<std::string>& texts) {
    if (!texts.empty()) add(key, textList(texts, kDepth));
  };
  auto addNumber = [&](std::string_view key, auto number) { add(key, fmt::format("{}", number)); };
  auto addTrue = [&](std::string_view key, bool flag) {
    if (flag) add(key, "true");
  };

  addNumber("pid", s.PID);
  addTextIfSet("exe", s.Exe);
  add("started_at", timeText(s.StartedAt));
  add("updated_at", timeText(s.UpdatedAt));
  addText("server", s.Server);
  addText("adapter", s.Adapter);
  addText("address_cidr", s.AddressCIDR);
  add("routes", s.Routes.empty() ? "null" : textList(s.Routes, kDepth));
  addNumber("mtu", s.MTU);
  addListIfSet("dns_servers", s.DNSServers);
  addListIfSet("exempt_routes", s.ExemptRoutes);
  addTextIfSet("pin_server", s.PinServer);
  addTextIfSet("pin_gateway", s.PinGateway);
  add("pin_network", networkText(s.PinNetwork, kDepth));
  if (s.ProcessCreated != 0) addNumber("process_created", s.ProcessCreated);
  addTextIfSet("owner_token", s.OwnerToken);
  if (s.AdapterIndex != 0) addNumber("adapter_index", s.AdapterIndex);
  addTextIfSet("adapter_guid", s.AdapterGUID);
  if (!s.OwnedRoutes.empty()) add("owned_routes", routesText(s.OwnedRoutes, kDepth));
  addTrue("dns_changed", s.DNSChanged);
  addTrue("dns_was_static", s.DNSWasStatic);
  addListIfSet("dns_original", s.DNSOriginal);
  addTrue("dns_preimage_verified", s.DNSPreimageVerified);
  addTrue("network_restored", s.NetworkRestored);
  addNumber("session_id", s.SessionID);
  addText("virtual_ip", s.VirtualIP);
  addText("state", s.State);
  addTextIfSet("reason", s.Reason);
  addNumber("bytes_in", s.BytesIn);
  addNumber("bytes_out", s.BytesOut);
  addTextIfSet("transport", s.Transport);
  addTextIfSet("lease_ref", s.LeaseRef);
  if (!s.LeaseRefDPAPIV1.empty()) addText("lease_ref_dpapi_v1", base::Base64Encode(s.LeaseRefDPAPIV1));
  addTextIfSet("api_base", s.APIBase);
  if (document.SessionIDDecimal) addText("session_id_decimal", *document.SessionIDDecimal);
  if (document.BytesInDecimal) addText("bytes_in_decimal", *document.BytesInDecimal);
  if (document.BytesOutDecimal) addText("bytes_out_decimal", *document.BytesOutDecimal);
  return jsonObjectText(members, 0);
}

base::Result<std::string> marshalWinRunState(std::string_view path, WinRunState state,
                                             const winLeaseProtector& protect) {
  if (state.State != winStateRunning) state.Transport.clear();
  if (sharedWinStatePath(path) && !state.LeaseRef.empty()) {
    if (!state.LeaseRefDPAPIV1.empty()) return base::Fail(errWinLeaseRefConflict);
    // Other accounts read the shared directory, so the reference is
    // written only in the form that opens for this run's owner.
    if (!protect) return base::Fail(errWinLeaseProtectorMissing);
    auto protectedRef = protect(state.OwnerToken, state.LeaseRef);
    if (!protectedRef) return base::Fail(protectedRef.error());
    state.LeaseRefDPAPIV1 = std::move(*protectedRef);
    state.LeaseRef.clear();
  }
  winRunStateDocument document{.State = std::move(state)};
  document.SessionIDDecimal = fmt::format("{}", document.State.SessionID);
  document.BytesInDecimal = fmt::format("{}", document.State.BytesIn);
  document.BytesOutDecimal = fmt::format("{}", document.State.BytesOut);
  return encodeWinRunStateDocument(document);
}

base::Result<winRunStateDocument> decodeWinRunStateDocument(std::string_view bytes) {
  json parsed;
  try {
    parsed = json::parse(bytes);
  } catch (const json::exception& e) {
    return base::Fail(base::NewError(e.what()));
  }
  if (!parsed.is_object()) return base::Fail(base::NewError("the document is not a JSON object"));
  winRunStateDocument document;
  if (base::Error err = readObject(parsed, "document", kDocumentFields, document)) return base::Fail(err);
  return document;
}

bool validDecimalMirrors(const winRunStateDocument& document) {
  return mirrorMatches(document.SessionIDDecimal, document.State.SessionID) &&
         mirrorMatches(document.BytesInDecimal, document.State.BytesIn) &&
         mirrorMatches(document.BytesOutDecimal, document.State.BytesOut);
}

base::Result<WinRunState> parseWinRunState(std::string_view bytes) {
  auto document = decodeWinRunStateDocument(bytes);
  if (!document) {
    return base::Fail(base::WrapText(fmt::format("{}: {}", errWinStateCorrupt.Message(), document.error().Message()),
                                     base::Join({errWinStateCorrupt, document.error()})));
  }
  if (!validDecimalMirrors(*document)) return base::Fail(errWinStateMirrorMismatch);
  return std::move(document->State);
}

}  // namespace tamrel::winclient
