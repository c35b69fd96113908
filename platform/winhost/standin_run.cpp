#include "platform/winhost/standin_run.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

namespace tamrel::platform::winhost {

namespace {

void Write(FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

int RunStandIn(Call call, std::string_view fault_operation, const std::function<PsReply(HostState&)>& answer) {
  PsReply reply;
  std::optional<Fault> fault;
  base::Error stored = UpdateHostState([&](HostState& state) {
    state.Calls.push_back(std::move(call));
    if (const Fault* planted = TakeFault(state, fault_operation)) {
      fault = *planted;
    } else {
      reply = answer(state);
    }
    return base::Error();
  });
  if (stored) {
    reply = PsReply{1, "", "simulated host: " + stored.Message() + "\r\n"};
  } else if (fault) {
    std::this_thread::sleep_for(std::chrono::milliseconds(fault->SleepMs));
    reply = PsReply{fault->ExitCode, "", fault->Stderr};
  }
  Write(stdout, reply.out);
  Write(stderr, reply.err);
  return reply.exitCode;
}

}  // namespace tamrel::platform::winhost
