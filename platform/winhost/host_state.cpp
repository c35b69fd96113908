/*
 * Keeps the simulated host in a JSON file and lets several processes change it in turn. A change
 * runs through UpdateHostState, which takes the file lock, decodes the file, calls the caller's
 * function on the state and replaces the file. Encoding and decoding walk the same Fields lists,
 * with Writer or Reader as the visitor and recursion into lists of records. The decoder reports
 * problems by exceptions, which DecodeHostState turns into error values. The lookups at the end
 * return pointers into the state they are given, so these last only as long as its lists stay
 * unchanged.
 */
#include "platform/winhost/host_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <concepts>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

namespace tamrel::platform::winhost {

namespace {

using nlohmann::json;

// One list of keys per record serves both directions: Fields(visit, record)
// hands every field with its key to visit.

template <typename V, typename R>
  requires std::same_as<std::remove_const_t<R>, Adapter>
void Fields(V& visit, R& a) {
  // These strings are the file format: after a key is renamed, files that hold the old one are
  // refused as having an unknown key.
  visit("index", a.Index);
  visit("luid", a.Luid);
  visit("guid", a.Guid);
  visit("name", a.Name);
  visit("mac", a.Mac);
  visit("hidden", a.Hidden);
  visit("connection_state", a.ConnectionState);
  visit("interface_metric", a.InterfaceMetric);
  visit("mtu", a.MTU);
  visit("addresses", a.Addresses);
  visit("dhcp_dns", a.DHCPDNS);
  visit("effective_dns", a.EffectiveDNS);
  visit("profiles", a.Profiles);
  visit("linux_name", a.LinuxName);
}

// The constraint drops const, so one overload takes the const record that is written and the
// mutable one that is read.
template <typename V, typename R>
  requires std::same_as<std::remove_const_t<R>, RegistryKey>
void Fields(V& visit, R& k) {
  visit("guid", k.Guid);
  visit("name_server", k.NameServer);
}

template <typename V, typename R>
  requires std::same_as<std::remove_const_t<R>, Route>
void Fields(V& visit, R& r) {
  visit("destination_prefix", r.DestinationPrefix);
  visit("next_hop", r.NextHop);
  visit("interface_index", r.InterfaceIndex);
  visit("route_metric", r.RouteMetric);
  visit("protocol", r.Protocol);
}

template <typename V, typename R>
  requires std::same_as<std::remove_const_t<R>, Neighbour>
void Fields(V& visit, R& n) {
  visit("interface_index", n.InterfaceIndex);
  visit("ip_address", n.IPAddress);
  visit("link_layer_address", n.LinkLayerAddress);
}

template <typename V, typename R>
  requires std::same_as<std::remove_const_t<R>, Fault>
void Fields(V& visit, R& f) {
  visit("operation", f.Operation);
  visit("step", f.Step);
  visit("after", f.After);
  visit("stderr", f.Stderr);
  visit("exit_code", f.ExitCode);
  visit("sleep_ms", f.SleepMs);
  visit("times", f.Times);
}

template <typename V, typename R>
  requires std::same_as<std::remove_const_t<R>, Call>
void Fields(V& visit, R& c) {
  visit("program", c.Program);
  visit("operation", c.Operation);
  visit("arguments", c.Arguments);
}

template <typename V, typename R>
  requires std::same_as<std::remove_const_t<R>, HostState>
void Fields(V& visit, R& s) {
  visit("backend", s.Backend);
  visit("adapters", s.Adapters);
  visit("registry", s.Registry);
  visit("routes", s.Routes);
  visit("neighbours", s.Neighbours);
  visit("faults", s.Faults);
  visit("calls", s.Calls);
  visit("dns_flushes", s.DNSFlushes);
}

// std::string is a class too. Without the exception a list of strings would go to EncodeRecord,
// which finds no Fields for it.
template <typename T>
constexpr bool kIsRecord = std::is_class_v<T> && !std::is_same_v<T, std::string>;

// Declared ahead because Writer and EncodeRecord call each other for nested records.
template <typename R>
json EncodeRecord(const R& record);

struct Writer {
  json& object;
  template <typename T>
  void operator()(const char* key, const T& value) {
    object[key] = value;
  }
  template <typename T>
  void operator()(const char* key, const std::vector<T>& values) {
    // Begins as an array so that an empty vector is written as [] and not as null, which Reader
    // would refuse as no list.
    json list = json::array();
    for (const T& value : values) {
      if constexpr (kIsRecord<T>) {
        list.push_back(EncodeRecord(value));
      } else {
        list.push_back(value);
      }
    }
    object[key] = std::move(list);
  }
};

template <typename R>
json EncodeRecord(const R& record) {
  json object = json::object();
  Writer writer{object};
  Fields(writer, record);
  return object;
}

template <typename R>
R DecodeRecord(const json& object, std::string_view where);

// Reads the keys it is handed; a key it was never handed is refused, so a
// misspelt seed fails instead of being silently dropped.
struct Reader {
  const json& object;
  std::string_view where;
  // Filled as Fields hands over the keys, so RefuseUnknown gives a true answer only after Fields
  // has run.
  std::set<std::string, std::less<>> known;

  template <typename T>
  void operator()(const char* key, T& value) {
    known.insert(key);
    auto found = object.find(key);
    // A missing key keeps the member's default, so a route without "protocol" stays "NetMgmt". A
    // value of the wrong type throws from get.
    if (found != object.end()) value = found->template get<T>();
  }
  template <typename T>
  void operator()(const char* key, std::vector<T>& values) {
    known.insert(key);
    auto found = object.find(key);
    if (found == object.end()) return;
    if (!found->is_array()) throw std::invalid_argument(std::string(key) + " is not a list");
    values.clear();
    for (const json& item : *found) {
      if constexpr (kIsRecord<T>) {
        // The list's key becomes the place named in errors, as in: unknown key "mtuu" in adapters.
        values.push_back(DecodeRecord<T>(item, key));
      } else {
        values.push_back(item.template get<T>());
      }
    }
  }
  void RefuseUnknown() const {
    for (const auto& [key, value] : object.items()) {
      if (!known.contains(key)) throw std::invalid_argument("unknown key \"" + key + "\" in " + std::string(where));
    }
  }
};

template <typename R>
R DecodeRecord(const json& object, std::string_view where) {
  // A null has no keys to find or refuse, so without this check it would pass as a record of
  // defaults.
  if (!object.is_object()) throw std::invalid_argument(std::string(where) + " is not an object");
  R record;
  Reader reader{object, where, {}};
  Fields(reader, record);
  reader.RefuseUnknown();
  return record;
}

base::Result<std::string> StatePath() {
  auto root = HostRoot();
  if (!root) return base::Fail(root.error());
  return *root + "/" + std::string(kHostStateFileName);
}

base::Result<HostState> ReadStateFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    // No file yet counts as a default state, so the first update can create it. Other open
    // failures are errors, lest an unreadable state be replaced by an empty one.
    if (errno == ENOENT) return HostState{};
    return base::Fail(base::Errorf("winhost: cannot read {}: {}", path, std::strerror(errno)));
  }
  std::ostringstream text;
  text << file.rdbuf();
  auto state = DecodeHostState(text.str());
  if (!state) return base::Fail(base::Wrap(state.error(), path));
  return state;
}

// By a temporary file and rename, so that a reader without the lock sees the
// old state or the new one whole, never a part.
base::Error WriteStateFile(const std::string& path, const HostState& state) {
  // Beside the target, so the rename stays within one file system. The name is fixed, so the
  // caller must hold the lock or two writers would share the file.
  const std::string temporary = path + ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << EncodeHostState(state);
    // Closed before the check because buffered data may fail to reach the disk only now, and a
    // cut-off file must not be renamed over the good one.
    file.close();
    if (!file) return base::Errorf("winhost: cannot write {}", temporary);
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    return base::Errorf("winhost: cannot replace {}: {}", path, std::strerror(errno));
  }
  return {};
}

// Holds the state's lock for as long as it lives.
class StateLock {
 public:
  // Waits until the lock is free. The lock has a file of its own because each write replaces
  // host.json: a lock on the old file would not hold back a process that opens the new one.
  static base::Result<StateLock> Take(const std::string& root) {
    const std::string path = root + "/" + std::string(kHostLockFileName);
    // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor and holding the
    // lock on after this process closes it.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return base::Fail(base::Errorf("winhost: cannot open {}: {}", path, std::strerror(errno)));
    // A signal can interrupt the wait, which is then simply resumed.
    while (flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        // Saved first because close may overwrite errno.
        int error = errno;
        close(fd);
        return base::Fail(base::Errorf("winhost: cannot lock {}: {}", path, std::strerror(error)));
      }
    }
    return StateLock(fd);
  }
  // The source is left with -1, so its destructor does not close the descriptor and thereby
  // release the lock.
  StateLock(StateLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  StateLock& operator=(StateLock&&) = delete;
  ~StateLock() {
    if (fd_ >= 0) close(fd_);
  }

 private:
  explicit StateLock(int fd) : fd_(fd) {}
  int fd_;
};

// Goes through unsigned char because std::tolower is undefined for negative values other than EOF.
bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

}  // namespace

base::Result<std::string> HostRoot() {
  const char* root = std::getenv(kHostRootVariable);
  // An empty value counts as unset; otherwise the state would land in the root folder as
  // "/host.json".
  if (root == nullptr || *root == '\0') {
    return base::Fail(base::Errorf("winhost: {} is not set", kHostRootVariable));
  }
  return std::string(root);
}

std::string EncodeHostState(const HostState& state) { return EncodeRecord(state).dump(2); }

base::Result<HostState> DecodeHostState(std::string_view text) {
  try {
    HostState state = DecodeRecord<HostState>(json::parse(text), "host state");
    // Checked here so that a misspelt backend fails on reading and does not reach code that
    // chooses by it.
    if (state.Backend != "memory" && state.Backend != "linux") {
      return base::Fail(base::Errorf("winhost: invalid host state: unknown backend \"{}\"", state.Backend));
    }
    return state;
  } catch (const std::exception& e) {
    return base::Fail(base::Errorf("winhost: invalid host state: {}", e.what()));
  }
}

// Takes no lock: the rename in WriteStateFile lets it see one whole state. Saving a changed copy
// of the result could undo another process's update, so changes belong in UpdateHostState.
base::Result<HostState> LoadHostState() {
  auto path = StatePath();
  if (!path) return base::Fail(path.error());
  return ReadStateFile(*path);
}

base::Error SaveHostState(const HostState& state) {
  // The current file is still read first, so it must decode even though its content is then
  // replaced.
  return UpdateHostState([&](HostState& current) {
    current = state;
    return base::Error();
  });
}

base::Error UpdateHostState(const std::function<base::Error(HostState&)>& change) {
  auto root = HostRoot();
  if (!root) return root.error();
  // Held until the function returns, over reading, change and writing, so two runs that each add a
  // route both keep theirs. change must not call UpdateHostState or SaveHostState: they would open
  // the lock file again and wait for this lock forever.
  auto lock = StateLock::Take(*root);
  if (!lock) return lock.error();
  const std::string path = *root + "/" + std::string(kHostStateFileName);
  auto state = ReadStateFile(path);
  if (!state) return state.error();
  // On an error nothing is written, so runs that TakeFault counted off inside change are not kept
  // either.
  if (base::Error err = change(*state)) return err;
  return WriteStateFile(path, *state);
}

const Fault* TakeFault(HostState& state, std::string_view operation, std::string_view step) {
  for (Fault& fault : state.Faults) {
    if (fault.Operation != operation && fault.Operation != "*") continue;
    if (fault.Step != step || fault.Times == 0) continue;
    // Only positive counts go down: 2 becomes 1, then 0, after which the fault is passed over and
    // a later match can apply. A negative count never runs out.
    if (fault.Times > 0) --fault.Times;
    return &fault;
  }
  return nullptr;
}

Adapter* AdapterByIndex(HostState& state, std::int64_t index) {
  for (Adapter& adapter : state.Adapters) {
    if (adapter.Index == index) return &adapter;
  }
  return nullptr;
}

Adapter* AdapterByLuid(HostState& state, std::uint64_t luid) {
  for (Adapter& adapter : state.Adapters) {
    if (adapter.Luid == luid) return &adapter;
  }
  return nullptr;
}

RegistryKey* RegistryKeyByGuid(HostState& state, std::string_view guid) {
  for (RegistryKey& key : state.Registry) {
    // Only letter case is ignored, so braces and dashes must match; BracedGuid brings a GUID into
    // the stored form.
    if (SameTextIgnoringCase(key.Guid, guid)) return &key;
  }
  return nullptr;
}

}  // namespace tamrel::platform::winhost
