// A stream fed from a fuzz input for the WebSocket readers: it hands out the
// input in pieces of a fixed size, then the end of the stream, counting what
// was taken; writes (pongs, close replies) are dropped.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "transport/conn/errors.h"
#include "transport/conn/conn.h"

namespace tamrel::transport::fuzz {

class FuzzStream final : public StreamConn {
 public:
  FuzzStream(const std::uint8_t* data, std::size_t size, std::size_t piece)
      : data_(data), size_(size), piece_(piece) {}
  base::Result<std::size_t> Read(MutableBytes buffer) override {
    if (at_ == size_) return base::Fail(ErrEOF);
    std::size_t n = std::min({buffer.size(), piece_, size_ - at_});
    std::copy_n(data_ + at_, n, buffer.data());
    at_ += n;
    return n;
  }
  base::Result<std::size_t> Write(ConstBytes data) override { return data.size(); }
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

}  // namespace tamrel::transport::fuzz
