#include "transport/conn/conn.h"

namespace tamrel::transport {

base::Result<std::size_t> StreamConn::WriteVectored(std::span<const ConstBytes> buffers) {
  std::size_t total = 0;
  for (ConstBytes buffer : buffers) {
    if (buffer.empty()) continue;
    auto written = Write(buffer);
    if (!written) return written;
    total += *written;
  }
  return total;
}

base::Error StreamConn::SetDeadline(base::SteadyTime deadline) {
  base::Error read_err = SetReadDeadline(deadline);
  base::Error write_err = SetWriteDeadline(deadline);
  return read_err ? read_err : write_err;
}

}  // namespace tamrel::transport
