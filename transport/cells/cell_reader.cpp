#include "transport/cells/cell_reader.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "transport/conn/errors.h"

namespace tamrel::transport {

CellReader::CellReader(StreamConn& conn)
    : conn_(conn), rdBuf_(std::make_unique_for_overwrite<std::uint8_t[]>(cellReadBufferSize)) {}

CellReader::~CellReader() {
  if (reasm_) framePut(std::move(*reasm_));
  for (FrameBuffer& frame : pending_) framePut(std::move(frame));
}

base::Result<std::size_t> CellReader::Read(MutableBytes buffer) {
  while (pending_.empty()) {
    if (readErr_) return base::Fail(readErr_);
    if (assembleBuffered()) {
      parseCell();
      continue;
    }
    auto n = conn_.Read(MutableBytes(rdBuf_.get(), cellReadBufferSize));
    if (!n) {
      if (IsTimeout(n.error())) return base::Fail(n.error());
      if (base::Is(n.error(), ErrEOF) && cellOff_ > 0) {
        readErr_ = ErrUnexpectedEOF;
      } else {
        readErr_ = n.error();
      }
      continue;
    }
    rdPos_ = 0;
    rdEnd_ = *n;
  }
  if (pending_.front().size() > buffer.size()) return base::Fail(ErrFrameReadBuf);
  FrameBuffer frame = popPending();
  std::size_t n = frame.size();
  if (n > 0) std::memcpy(buffer.data(), frame.data(), n);
  framePut(std::move(frame));
  return n;
}

std::vector<FrameBuffer> CellReader::Drain(std::size_t max) {
  std::vector<FrameBuffer> frames;
  if (max == 0) return frames;
  if (pending_.empty() && (readErr_ || !cellCompletable())) return frames;
  while (frames.size() < max) {
    if (!pending_.empty()) {
      frames.push_back(popPending());
      continue;
    }
    if (readErr_ || !assembleBuffered()) break;
    parseCell();
  }
  return frames;
}

bool CellReader::assembleBuffered() {
  std::size_t take = std::min(DefaultCellSize - cellOff_, rdEnd_ - rdPos_);
  if (take > 0) {
    std::memcpy(cellBuf_.data() + cellOff_, rdBuf_.get() + rdPos_, take);
    cellOff_ += take;
    rdPos_ += take;
  }
  return cellOff_ == DefaultCellSize;
}

bool CellReader::cellCompletable() const { return cellOff_ + (rdEnd_ - rdPos_) >= DefaultCellSize; }

void CellReader::parseCell() {
  cellOff_ = 0;
  const std::uint8_t* cell = cellBuf_.data();
  std::size_t off = 0;
  while (off < DefaultCellSize) {
    std::uint8_t kind = cell[off];
    if (kind == cellKindTerm) return;
    if (kind > cellKindFrameSolo) {
      readErr_ = ErrCellBadKind;
      return;
    }
    if (off + cellEntryHeaderLen > DefaultCellSize) {
      readErr_ = ErrCellEntryOverrun;
      return;
    }
    std::size_t len = base::Uint16(cell + off + 1);
    off += cellEntryHeaderLen;
    if (len > DefaultCellSize - off) {
      readErr_ = ErrCellEntryOverrun;
      return;
    }
    if (base::Error err = takeEntry(kind, cell + off, len)) {
      readErr_ = err;
      return;
    }
    off += len;
  }
}

base::Error CellReader::takeEntry(std::uint8_t kind, const std::uint8_t* data, std::size_t len) {
  switch (kind) {
    case cellKindDummy:
      return {};
    case cellKindFrameSolo: {
      FrameBuffer frame = frameGet(len);
      if (len > 0) std::memcpy(frame.data(), data, len);
      pending_.push_back(std::move(frame));
      return {};
    }
    case cellKindFragFirst: {
      if (len == 0) return ErrCellZeroFrag;
      if (reasm_) return ErrCellBadSeq;
      reasm_ = frameGet(len);
      std::memcpy(reasm_->data(), data, len);
      return {};
    }
    default: {  // cellKindFragMid, cellKindFragLast
      if (len == 0) return ErrCellZeroFrag;
      if (!reasm_) return ErrCellBadSeq;
      std::size_t have = reasm_->size();
      if (have + len > maxFrameSize) return ErrCellReasmTooBig;
      if (have + len > reasm_->capacity()) {
        // Move up to the pool class that holds the longer frame.
        FrameBuffer bigger = frameGet(have + len);
        std::memcpy(bigger.data(), reasm_->data(), have);
        framePut(std::move(*reasm_));
        *reasm_ = std::move(bigger);
      } else {
        reasm_->resize(have + len);
      }
      std::memcpy(reasm_->data() + have, data, len);
      if (kind == cellKindFragLast) {
        pending_.push_back(std::move(*reasm_));
        reasm_.reset();
      }
      return {};
    }
  }
}

FrameBuffer CellReader::popPending() {
  FrameBuffer frame = std::move(pending_.front());
  pending_.pop_front();
  return frame;
}

}  // namespace tamrel::transport
