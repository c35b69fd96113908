// The WebSocket reader on arbitrary bytes from the peer: frames of every
// shape, cut at arbitrary points, read by a client or by a server. Whatever
// arrives must end in data, a clean end or a framing error, never a crash or
// an unbounded buffer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "transport/conn/testsupport/fuzz_stream.h"
#include "transport/ws/ws_conn.h"

using namespace tamrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the side and how finely the bytes are cut.
  const bool client = (data[0] & 0x80) == 0;
  const std::size_t piece = (data[0] & 0x7f) + 1;
  auto* stream = new transport::fuzz::FuzzStream(data + 1, size - 1, piece);
  transport::WSConn conn(std::unique_ptr<transport::StreamConn>(stream),
                         std::make_unique<transport::WSBufferedReader>(stream), client);
  std::vector<std::uint8_t> buffer(4096);
  while (conn.Read(buffer)) {
  }
  return 0;
}
