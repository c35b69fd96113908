// The cell reader on arbitrary bytes from the peer: entries of every kind and
// length, fragments in any order, cut at arbitrary points, read into a buffer
// that may be too small and drained in batches. Whatever arrives must end in
// frames, a clean end or a cell error, never a crash or an unbounded buffer.
// Inputs may be filled up to whole cells, so that short ones (where a run
// from an empty corpus starts) reach the cell parser too.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "transport/cells/cell_format.h"
#include "transport/cells/cell_frames.h"
#include "transport/cells/cell_reader.h"
#include "transport/conn/testsupport/fuzz_stream.h"

using namespace tamrel;

namespace {

// Read buffers to pick from: one that holds every frame, and one smaller
// than a reassembled frame can be.
constexpr std::size_t kSmallBuffer = 2048;

void recycle(std::vector<transport::FrameBuffer>& frames) {
  for (transport::FrameBuffer& frame : frames) transport::framePut(std::move(frame));
  frames.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks how finely the bytes are cut (1 to 6201 bytes, so
  // from single bytes to several cells per read), whether the rest is filled
  // up to whole cells with end marks, whether frames are also drained in
  // batches, and the read buffer.
  const std::size_t piece = 1 + static_cast<std::size_t>(data[0] & 0x1f) * 200;
  const bool wholeCells = (data[0] & 0x20) != 0;
  const bool drain = (data[0] & 0x40) != 0;
  const bool smallBuffer = (data[0] & 0x80) != 0;
  std::vector<std::uint8_t> bytes(data + 1, data + size);
  if (wholeCells && bytes.size() % transport::DefaultCellSize != 0) {
    bytes.resize(bytes.size() + transport::DefaultCellSize - bytes.size() % transport::DefaultCellSize,
                 transport::cellKindTerm);
  }
  transport::fuzz::FuzzStream stream(bytes.data(), bytes.size(), piece);
  transport::CellReader reader(stream);
  std::vector<std::uint8_t> buffer(smallBuffer ? kSmallBuffer : transport::maxFrameSize);
  while (true) {
    auto n = reader.Read(buffer);
    if (!n) {
      // A frame too long for the buffer stays queued; take it the other way
      // so that the reading goes on. Not getting it would stall the reader.
      if (!base::Is(n.error(), transport::ErrFrameReadBuf)) break;
      std::vector<transport::FrameBuffer> frames = reader.Drain(1);
      if (frames.empty()) __builtin_trap();
      recycle(frames);
      continue;
    }
    if (drain) {
      std::vector<transport::FrameBuffer> frames = reader.Drain(31);
      recycle(frames);
    }
  }
  return 0;
}
