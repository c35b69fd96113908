// The WebSocket upgrade's head reader on arbitrary bytes from the peer: the
// answer a client reads (then checked against a fixed key) and the request a
// test peer reads, cut at arbitrary points. Whatever arrives must end in a
// head or an error within the header cap, never a crash or an unbounded read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "transport/conn/errors.h"
#include "transport/ws_handshake.h"

namespace {

using namespace tamrel;

constexpr std::string_view kKey = "dGhlIHNhbXBsZSBub25jZQ==";

// Hands out the input in pieces of a fixed size, then the end of the stream,
// counting what was taken.
class FuzzStream final : public transport::StreamConn {
 public:
  FuzzStream(const std::uint8_t* data, std::size_t size, std::size_t piece)
      : data_(data), size_(size), piece_(piece) {}
  base::Result<std::size_t> Read(transport::MutableBytes buffer) override {
    if (at_ == size_) return base::Fail(transport::ErrEOF);
    std::size_t n = std::min({buffer.size(), piece_, size_ - at_});
    std::copy_n(data_ + at_, n, buffer.data());
    at_ += n;
    return n;
  }
  base::Result<std::size_t> Write(transport::ConstBytes data) override { return data.size(); }
  base::Error SetReadDeadline(base::SteadyTime) override { return {}; }
  base::Error SetWriteDeadline(base::SteadyTime) override { return {}; }
  base::Error Close() override { return {}; }
  base::AddrPort LocalAddr() const override { return {}; }
  base::AddrPort RemoteAddr() const override { return {}; }
  std::size_t Taken() const { return at_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the head and how finely the bytes are cut.
  const bool answer = (data[0] & 0x80) == 0;
  const std::size_t piece = (data[0] & 0x7f) + 1;
  FuzzStream stream(data + 1, size - 1, piece);
  transport::WSBufferedReader reader(&stream);
  if (answer) {
    auto head = transport::ReadHTTPResponseHead(reader);
    if (head) (void)transport::CheckWSUpgradeResponse(*head, kKey);
  } else {
    (void)transport::ReadHTTPRequestHead(reader);
  }
  // The reader never takes more than the cap and one buffer's worth beyond it.
  if (stream.Taken() > transport::wsMaxUpgradeHeaderBytes + transport::wsReaderSize) std::abort();
  return 0;
}
