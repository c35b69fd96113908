#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/winhost/route_table_backends.h"

extern char** environ;

namespace tamrel::platform::winhost {

namespace {

using nlohmann::json;

struct IpRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs "ip" with args, no shell, collecting both streams. This library also
// lives inside the stand-in "iphlpapi.dll", so it starts the program itself
// rather than through the platform's process runner.
base::Result<IpRun> RunIp(const std::vector<std::string>& args) {
  std::array<int, 2> out_pipe{-1, -1}, err_pipe{-1, -1};
  if (pipe2(out_pipe.data(), O_CLOEXEC) != 0) return base::Fail(base::Errorf("winhost: pipe: {}", std::strerror(errno)));
  if (pipe2(err_pipe.data(), O_CLOEXEC) != 0) {
    int error = errno;
    close(out_pipe[0]);
    close(out_pipe[1]);
    return base::Fail(base::Errorf("winhost: pipe: {}", std::strerror(error)));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<std::string> argv_text{"ip"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, "ip", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  close(err_pipe[1]);
  IpRun run;
  if (spawned != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return base::Fail(base::Errorf("winhost: cannot run ip: {}", std::strerror(spawned)));
  }
  std::array<pollfd, 2> fds{pollfd{out_pipe[0], POLLIN, 0}, pollfd{err_pipe[0], POLLIN, 0}};
  std::array<std::string*, 2> sinks{&run.out, &run.err};
  int open_streams = 2;
  while (open_streams > 0) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string FirstLine(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  return std::string(line);
}

// "default" and a bare address, as ip prints them, in prefix form.
std::string PrefixText(const std::string& dst) {
  if (dst == "default") return "0.0.0.0/0";
  if (dst.find('/') == std::string::npos) return dst + "/32";
  return dst;
}

std::string ProtocolWord(const json& route) {
  auto found = route.find("protocol");
  if (found == route.end()) return "Local";
  const std::string number = std::to_string(kNetMgmtLinuxProtocol);
  if (found->is_number_integer()) return found->get<int>() == kNetMgmtLinuxProtocol ? "NetMgmt" : "Local";
  return found->is_string() && found->get<std::string>() == number ? "NetMgmt" : "Local";
}

base::Result<std::string> DeviceName(std::int64_t index) {
  char name[IF_NAMESIZE] = {};
  if (index <= 0 || if_indextoname(static_cast<unsigned>(index), name) == nullptr) {
    return base::Fail(base::Errorf(
        "No matching MSFT_NetIPInterface objects found by CIM query for instances of the "
        "ROOT/StandardCimv2/MSFT_NetIPInterface class on the  CIM server: SELECT * FROM MSFT_NetIPInterface  WHERE "
        "((InterfaceIndex = {})) AND ((AddressFamily = 2)). Verify query parameters and retry.",
        index));
  }
  return std::string(name);
}

std::int64_t DeviceIndex(const json& route) {
  auto dev = route.find("dev");
  if (dev == route.end() || !dev->is_string()) return 0;
  return if_nametoindex(dev->get<std::string>().c_str());
}

base::Result<json> IpJson(const std::vector<std::string>& args, const IpRun& run) {
  try {
    return json::parse(run.out);
  } catch (const std::exception& e) {
    return base::Fail(base::Errorf("winhost: ip {} printed no JSON: {}", fmt::join(args, " "), e.what()));
  }
}

bool OnLink(const Route& route) { return route.NextHop.empty() || route.NextHop == "0.0.0.0"; }

// The arguments naming one route to ip route add/del.
std::vector<std::string> RouteArguments(const char* verb, const Route& route, const std::string& device) {
  std::vector<std::string> args{"route", verb, route.DestinationPrefix};
  if (!OnLink(route)) args.insert(args.end(), {"via", route.NextHop});
  args.insert(args.end(), {"dev", device, "metric", std::to_string(route.RouteMetric)});
  return args;
}

class LinuxRouteTable final : public RouteTable {
 public:
  base::Result<std::vector<Route>> List() override {
    const std::vector<std::string> args{"-j", "-4", "route", "show", "table", "main"};
    auto run = RunIp(args);
    if (!run) return base::Fail(run.error());
    if (run->exitCode != 0) return base::Fail(base::Errorf("winhost: ip route show: {}", FirstLine(run->err)));
    auto listed = IpJson(args, *run);
    if (!listed) return base::Fail(listed.error());
    std::vector<Route> routes;
    for (const json& entry : *listed) {
      if (entry.contains("type") && entry["type"] != "unicast") continue;
      Route route;
      route.DestinationPrefix = PrefixText(entry.value("dst", std::string("default")));
      route.NextHop = entry.value("gateway", std::string("0.0.0.0"));
      route.InterfaceIndex = DeviceIndex(entry);
      route.RouteMetric = entry.value("metric", std::int64_t{0});
      route.Protocol = ProtocolWord(entry);
      routes.push_back(std::move(route));
    }
    return routes;
  }

  base::Error Add(const Route& route) override {
    auto device = DeviceName(route.InterfaceIndex);
    if (!device) return device.error();
    std::vector<std::string> args = RouteArguments("add", route, *device);
    args.insert(args.end(), {"proto", std::to_string(kNetMgmtLinuxProtocol)});
    // A Windows next hop only has to be on the interface's link.
    if (!OnLink(route)) args.push_back("onlink");
    auto run = RunIp(args);
    if (!run) return run.error();
    if (run->exitCode == 0) return {};
    if (run->err.find("File exists") != std::string::npos) return base::NewError(std::string(kRouteExistsMessage));
    return base::Errorf("winhost: ip route add {}: {}", route.DestinationPrefix, FirstLine(run->err));
  }

  base::Error Remove(const Route& route) override {
    auto device = DeviceName(route.InterfaceIndex);
    if (!device) return base::NewError(NoSuchRouteMessage(route.DestinationPrefix));
    auto run = RunIp(RouteArguments("del", route, *device));
    if (!run) return run.error();
    if (run->exitCode == 0) return {};
    if (run->err.find("No such process") != std::string::npos) {
      return base::NewError(NoSuchRouteMessage(route.DestinationPrefix));
    }
    return base::Errorf("winhost: ip route del {}: {}", route.DestinationPrefix, FirstLine(run->err));
  }

  base::Result<BestRoute> Best(const std::string& destination) override {
    const std::vector<std::string> get_args{"-j", "-4", "route", "get", destination};
    auto got = RunIp(get_args);
    if (!got) return base::Fail(got.error());
    if (got->exitCode != 0) return base::Fail(Unreachable(got->err, destination));
    const std::vector<std::string> match_args{"-j", "-4", "route", "get", "fibmatch", destination};
    auto matched = RunIp(match_args);
    if (!matched) return base::Fail(matched.error());
    if (matched->exitCode != 0) return base::Fail(Unreachable(matched->err, destination));
    auto route = IpJson(get_args, *got);
    if (!route) return base::Fail(route.error());
    auto match = IpJson(match_args, *matched);
    if (!match) return base::Fail(match.error());
    if (!route->is_array() || route->empty() || !match->is_array() || match->empty()) {
      return base::Fail(NetworkUnreachable());
    }
    const json& used = route->front();
    return BestRoute{PrefixText(match->front().value("dst", std::string("default"))),
                     used.value("gateway", std::string("0.0.0.0")), DeviceIndex(used)};
  }

 private:
  static base::Error Unreachable(const std::string& err, const std::string& destination) {
    if (err.find("unreachable") != std::string::npos) return NetworkUnreachable();
    return base::Errorf("winhost: ip route get {}: {}", destination, FirstLine(err));
  }
};

}  // namespace

std::unique_ptr<RouteTable> NewLinuxRouteTable() { return std::make_unique<LinuxRouteTable>(); }

base::Error ApplyAdapterAddressing(const HostState& state, const Adapter& adapter) {
  if (state.Backend != "linux" || adapter.LinuxName.empty()) return {};
  std::vector<std::vector<std::string>> commands = {{"-4", "addr", "flush", "dev", adapter.LinuxName}};
  for (const std::string& address : adapter.Addresses) {
    commands.push_back({"addr", "add", address, "dev", adapter.LinuxName, "noprefixroute"});
  }
  commands.push_back({"link", "set", "dev", adapter.LinuxName, "mtu", std::to_string(adapter.MTU)});
  for (const auto& args : commands) {
    auto run = RunIp(args);
    if (!run) return run.error();
    if (run->exitCode != 0) return base::Errorf("winhost: ip {}: {}", args[1], FirstLine(run->err));
  }
  return {};
}

}  // namespace tamrel::platform::winhost
