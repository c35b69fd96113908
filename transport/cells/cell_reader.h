// The read side of the cell format: assembles whole cells from a stream,
// parses their entries, reassembles frames that span cells and keeps the
// complete frames until they are handed out. One reader at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.h"
#include "transport/cells/cell_format.h"
#include "transport/cells/cell_frames.h"
#include "transport/conn/conn.h"

namespace tamrel::transport {

// Bytes taken from the stream per read; about 42 cells.
inline constexpr std::size_t cellReadBufferSize = 65536;

class CellReader {
 public:
  explicit CellReader(StreamConn& conn);
  ~CellReader();
  CellReader(const CellReader&) = delete;
  CellReader& operator=(const CellReader&) = delete;

  // The next complete frame copied into buffer; gives its length. Read
  // deadlines come back unchanged and leave a partly read cell for the next
  // call; other failures stick and come back once the pending frames are gone.
  base::Result<std::size_t> Read(MutableBytes buffer);

  // Up to max complete frames without reading from the stream: pending frames
  // first, then frames of cells already whole in the read buffer.
  std::vector<FrameBuffer> Drain(std::size_t max);

 private:
  // Moves unread bytes into the cell being assembled; true once it is whole.
  bool assembleBuffered();
  // Whether the unread bytes complete the cell being assembled.
  bool cellCompletable() const;
  // Parses the assembled cell and resets it; a failure sticks.
  void parseCell();
  base::Error takeEntry(std::uint8_t kind, const std::uint8_t* data, std::size_t len);
  FrameBuffer popPending();

  StreamConn& conn_;
  std::unique_ptr<std::uint8_t[]> rdBuf_;
  std::size_t rdPos_ = 0;
  std::size_t rdEnd_ = 0;
  std::array<std::uint8_t, DefaultCellSize> cellBuf_{};
  std::size_t cellOff_ = 0;
  std::optional<FrameBuffer> reasm_;
  std::deque<FrameBuffer> pending_;
  base::Error readErr_;
};

}  // namespace tamrel::transport
