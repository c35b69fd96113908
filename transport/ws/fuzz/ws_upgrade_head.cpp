// The WebSocket upgrade's head reader on arbitrary bytes from the peer: the
// answer a client reads (then checked against a fixed key) and the request a
// test peer reads, cut at arbitrary points. Whatever arrives must end in a
// head or an error within the header cap, never a crash or an unbounded read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "transport/conn/testsupport/fuzz_stream.h"
#include "transport/ws/ws_handshake.h"

namespace {

using namespace tamrel;

constexpr std::string_view kKey = "dGhlIHNhbXBsZSBub25jZQ==";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the head and how finely the bytes are cut.
  const bool answer = (data[0] & 0x80) == 0;
  const std::size_t piece = (data[0] & 0x7f) + 1;
  transport::fuzz::FuzzStream stream(data + 1, size - 1, piece);
  transport::WSBufferedReader reader(&stream);
  if (answer) {
    auto head = transport::ReadHTTPResponseHead(reader);
    if (head) {
      base::IgnoreError(transport::CheckWSUpgradeResponse(*head, kKey), "any verdict will do; only a crash is a finding");
    }
  } else {
    base::IgnoreError(transport::ReadHTTPRequestHead(reader), "a head or a refusal will do; only a crash is a finding");
  }
  // The reader never takes more than the cap and one buffer's worth beyond it.
  if (stream.Taken() > transport::wsMaxUpgradeHeaderBytes + transport::wsReaderSize) std::abort();
  return 0;
}
