// The one connect run the service's request loop owns: a task that runs the
// connect flow for an accepted request against the production control plane
// and tells the loop, once it has ended, whether it left the network
// unrestored.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "cmd/tamrel-winclient/backgroundservice/service_loop.h"

namespace tamrel::winclient {

// The configuration of a service run: the built-in production base (never
// the request's own text), the request's session token and the default
// route, nothing else, so the connect flow asks for a lease.
Config serviceRunConfig(const std::string& sessionToken);

class chainRun {
 public:
  // Starts the run task at once, on a child of parent.
  chainRun(std::string owner, const base::Context& parent, std::string stateDir, serviceConnectFunction connect,
           std::string sessionToken);
  // Cancels the run and waits for its task.
  ~chainRun();
  chainRun(const chainRun&) = delete;
  chainRun& operator=(const chainRun&) = delete;

  // The requester's SID text.
  const std::string& owner() const { return owner_; }
  void cancel() const { cancel_(); }
  // Whether the run task has ended; its recoveryErr is settled from then on.
  bool done() const { return done_.load(std::memory_order_acquire); }
  // Blocks until done, then gives recoveryErr.
  base::Error wait();
  // The incomplete restoration the run ended with; read only once done.
  const base::Error& recoveryErr() const { return recoveryErr_; }

 private:
  chainRun(std::string owner, std::pair<base::Context, std::function<void()>> child, std::string stateDir,
           serviceConnectFunction connect, std::string sessionToken);
  void runTask(std::string stateDir, serviceConnectFunction connect, std::string sessionToken);

  std::string owner_;
  base::Context context_;
  std::function<void()> cancel_;
  base::Error recoveryErr_;
  std::atomic<bool> done_{false};
  std::jthread task_;  // last: started once everything it touches exists
};

}  // namespace tamrel::winclient
