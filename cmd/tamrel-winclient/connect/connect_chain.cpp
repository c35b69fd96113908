#include "cmd/tamrel-winclient/connect/connect_chain.h"

#include "cmd/tamrel-winclient/connect/chain_attempt.h"
#include "cmd/tamrel-winclient/connect/connect_chain_steps.h"

namespace tamrel::winclient {

base::Error runConnectFlow(const Config& config, sessionSink& sink) {
  return runConnectFlowWith(config, sink, runChain);
}

base::Error runChain(const Config& config, sessionSink& sink) { return runChainWith(config, sink, runChainAttempt); }

}  // namespace tamrel::winclient
