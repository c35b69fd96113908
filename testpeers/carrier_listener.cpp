#include "testpeers/carrier_listener.h"

#include <chrono>

#include "transport/conn/errors.h"

namespace tamrel::testpeers {

base::Result<std::unique_ptr<transport::StreamConn>> CarrierListener::Accept(base::SteadyTime deadline) {
  for (;;) {
    auto handshake = NextArrival(deadline);
    if (!handshake) return base::Fail(handshake.error());
    auto stream = (*handshake)(deadline);
    if (stream) return stream;
    if (deadline != transport::kNoDeadline && std::chrono::steady_clock::now() >= deadline) {
      return base::Fail(transport::ErrIOTimeout);
    }
  }
}

void CarrierListener::ServeTunnel(TunnelServer& server, transport::CellOptions cells, ServedAs served_as) {
  std::lock_guard lock(mu_);
  threads_.emplace_back([this, &server, cells, served_as = std::move(served_as)] {
    for (;;) {
      auto handshake = NextArrival(transport::kNoDeadline);
      if (!handshake) return;
      std::lock_guard lock(mu_);
      threads_.emplace_back([&server, cells, served_as, handshake = std::move(*handshake)]() mutable {
        auto stream = handshake(transport::kNoDeadline);
        if (!stream) return;
        std::shared_ptr<transport::CellConn> conn = transport::NewCellConnWithOptions(std::move(*stream), cells);
        server.Serve(served_as ? served_as(std::move(conn)) : std::move(conn));
      });
    }
  });
}

void CarrierListener::Close() {
  StopArrivals();
  // The accepting thread may add a handshake thread while the first ones
  // are joined, so this runs until none is left.
  for (;;) {
    std::vector<std::jthread> threads;
    {
      std::lock_guard lock(mu_);
      threads.swap(threads_);
    }
    if (threads.empty()) break;
    threads.clear();
  }
  AfterThreadsJoined();
}

}  // namespace tamrel::testpeers
