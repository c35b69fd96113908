// The TLS carrier's client on arbitrary bytes from the server: once its
// hello has gone out, whatever the input holds arrives, cut at arbitrary
// points, then the end of the stream. The input is taken as it is, or as
// record bodies that get well-formed record headers, so that a short run
// gets past the record layer into the handshake messages too. The handshake
// and a read after it must end in data or an error, never a crash, a hang or
// a leak; and the client must not write without bound into a server that
// only talks nonsense.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "transport/conn/errors.h"
#include "transport/tls/browser_tls.h"

namespace {

using namespace tamrel;

// More than a client hello and any alerts could ever come to.
constexpr std::size_t kMaxClientBytes = 1 << 20;

// A server that swallows what the client writes and, once the client has
// written, answers with the script in pieces of a fixed size, then EOF.
class ScriptedServer final : public transport::StreamConn {
 public:
  ScriptedServer(std::vector<std::uint8_t> script, std::size_t piece) : script_(std::move(script)), piece_(piece) {}

  base::Result<std::size_t> Read(transport::MutableBytes buffer) override {
    // A client reading before it has said anything would wait forever on a
    // real server.
    if (written_ == 0) std::abort();
    if (at_ == script_.size()) return base::Fail(transport::ErrEOF);
    const std::size_t n = std::min({buffer.size(), piece_, script_.size() - at_});
    std::copy_n(script_.data() + at_, n, buffer.data());
    at_ += n;
    return n;
  }
  base::Result<std::size_t> Write(transport::ConstBytes data) override {
    written_ += data.size();
    if (written_ > kMaxClientBytes) std::abort();
    return data.size();
  }
  base::Error SetReadDeadline(base::SteadyTime) override { return {}; }
  base::Error SetWriteDeadline(base::SteadyTime) override { return {}; }
  base::Error Close() override { return {}; }
  base::AddrPort LocalAddr() const override { return {}; }
  base::AddrPort RemoteAddr() const override { return {}; }

 private:
  const std::vector<std::uint8_t> script_;
  const std::size_t piece_;
  std::size_t at_ = 0;
  std::size_t written_ = 0;
};

// Each [content type][length, 2 bytes][body] of input becomes a TLS 1.2
// record of that type holding as much of the body as there is.
std::vector<std::uint8_t> Records(const std::uint8_t* input, std::size_t size) {
  std::vector<std::uint8_t> out;
  for (std::size_t at = 0; at + 3 <= size;) {
    const std::uint8_t type = input[at];
    const std::size_t length = std::min<std::size_t>((input[at + 1] << 8) | input[at + 2], size - at - 3);
    at += 3;
    const std::uint8_t header[] = {type, 0x03, 0x03, static_cast<std::uint8_t>(length >> 8),
                                   static_cast<std::uint8_t>(length)};
    out.insert(out.end(), std::begin(header), std::end(header));
    out.insert(out.end(), input + at, input + at + length);
    at += length;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte: its top bit asks for record headers, the rest picks how
  // finely the server's bytes are cut (0: handed out whole).
  const bool framed = (data[0] & 0x80) != 0;
  const std::size_t piece = (data[0] & 0x7f) == 0 ? std::numeric_limits<std::size_t>::max() : (data[0] & 0x7f);
  std::vector<std::uint8_t> script = framed ? Records(data + 1, size - 1) : std::vector(data + 1, data + size);
  auto client =
      transport::NewBrowserTLSClient(std::make_unique<ScriptedServer>(std::move(script), piece), "tunnel.test");
  if (!client) std::abort();
  base::IgnoreError((*client)->Handshake(), "any verdict will do; only a crash, a hang or a leak is a finding");
  std::vector<std::uint8_t> buffer(16384);
  base::IgnoreError((*client)->Read(buffer), "data or an error will do; only a crash, a hang or a leak is a finding");
  base::IgnoreError((*client)->Close(), "the scripted server takes any close");
  return 0;
}
