// The WebSocket reader on arbitrary bytes from the peer: frames of every
// shape, cut at arbitrary points, read by a client or by a server. Whatever
// arrives must end in data, a clean end or a framing error, never a crash or
// an unbounded buffer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "transport/conn/errors.h"
#include "transport/ws_conn.h"

namespace {

using namespace tamrel;

// Hands out the input in pieces of a fixed size, then the end of the stream;
// writes (pongs, close replies) are dropped.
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

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the side and how finely the bytes are cut.
  const bool client = (data[0] & 0x80) == 0;
  const std::size_t piece = (data[0] & 0x7f) + 1;
  auto* stream = new FuzzStream(data + 1, size - 1, piece);
  transport::WSConn conn(std::unique_ptr<transport::StreamConn>(stream),
                         std::make_unique<transport::WSBufferedReader>(stream), client);
  std::vector<std::uint8_t> buffer(4096);
  while (conn.Read(buffer)) {
  }
  return 0;
}
