/*
 * Reads statistics, then bytes in, then bytes out, by three separate calls.
 */
#include "cmd/tamrel-winclient/session/bridge_snapshot.h"

namespace tamrel::winclient {

winBridgeSnapshot sessionSnapshot(const bridge::Bridge& session) {
  return {.stats = session.Stats(), .bytesIn = session.BytesIn(), .bytesOut = session.BytesOut()};
}

}  // namespace tamrel::winclient
