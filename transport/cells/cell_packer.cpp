#include "transport/cells/cell_packer.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "base/random.h"

namespace tamrel::transport {
namespace {

// A cell is closed once fewer bytes than this remain: an entry needs its
// header and at least one byte, and the end mark needs one more.
constexpr std::size_t cellMinRoom = cellEntryHeaderLen + 2;

}  // namespace

CellBuffer CellPool::Get() {
  {
    std::lock_guard lock(mu_);
    if (!free_.empty()) {
      CellBuffer cell = std::move(free_.back());
      free_.pop_back();
      return cell;
    }
  }
  return std::make_unique_for_overwrite<std::uint8_t[]>(DefaultCellSize);
}

void CellPool::Put(CellBuffer cell) {
  if (!cell) return;
  std::lock_guard lock(mu_);
  free_.push_back(std::move(cell));
}

CellPacker::CellPacker(CellPool& pool) : pool_(pool), cell_(pool.Get()) {}

CellPacker::~CellPacker() {
  pool_.Put(std::move(cell_));
  for (CellBuffer& cell : cells_) pool_.Put(std::move(cell));
}

void CellPacker::Pack(std::span<const std::uint8_t> frame, base::SteadyTime now) {
  if (frame.size() <= cellSoloMax) {
    if (room() < std::max(frame.size() + cellEntryHeaderLen + 1, cellMinRoom)) finishCell(now);
    writeEntry(cellKindFrameSolo, frame, now);
    return;
  }
  std::size_t off = 0;
  while (off < frame.size()) {
    if (room() < cellMinRoom) finishCell(now);
    std::size_t piece = std::min(room() - cellEntryHeaderLen - 1, frame.size() - off);
    std::uint8_t kind = off == 0 ? cellKindFragFirst : cellKindFragMid;
    if (off + piece == frame.size()) kind = cellKindFragLast;
    writeEntry(kind, frame.subspan(off, piece), now);
    off += piece;
  }
}

void CellPacker::PackPriority(std::span<const std::uint8_t> frame, base::SteadyTime now) {
  finishCell(now);
  writeEntry(cellKindFrameSolo, frame, now);
  if (pos_ != 0) {
    finishCellFront(now);
    return;
  }
  // The entry filled the cell, which closed at the back: move it to the head.
  cells_.push_front(std::move(cells_.back()));
  cells_.pop_back();
  metas_.push_front(metas_.back());
  metas_.pop_back();
}

void CellPacker::DropStale(base::SteadyTime cutoff) {
  while (!cells_.empty() && !metas_.front().frag && metas_.front().at < cutoff) {
    pool_.Put(std::move(cells_.front()));
    cells_.pop_front();
    metas_.pop_front();
  }
}

std::optional<base::SteadyTime> CellPacker::DroppableHeadSince() const {
  if (metas_.empty() || metas_.front().frag) return std::nullopt;
  return metas_.front().at;
}

std::vector<CellBuffer> CellPacker::TakeAll(base::SteadyTime now) {
  finishCell(now);
  std::vector<CellBuffer> taken;
  taken.reserve(cells_.size());
  for (CellBuffer& cell : cells_) taken.push_back(std::move(cell));
  cells_.clear();
  metas_.clear();
  return taken;
}

void CellPacker::writeEntry(std::uint8_t kind, std::span<const std::uint8_t> data, base::SteadyTime now) {
  std::uint8_t* at = cell_.get() + pos_;
  at[0] = kind;
  base::PutUint16(at + 1, static_cast<std::uint16_t>(data.size()));
  if (!data.empty()) std::memcpy(at + cellEntryHeaderLen, data.data(), data.size());
  pos_ += cellEntryHeaderLen + data.size();
  if (kind >= cellKindFragFirst && kind <= cellKindFragLast) cellHadFrag_ = true;
  if (room() < cellMinRoom) finishCell(now);
}

void CellPacker::sealCell() {
  std::uint8_t* cell = cell_.get();
  cell[pos_] = cellKindTerm;
  std::span<std::uint8_t> fill(cell + pos_ + 1, DefaultCellSize - pos_ - 1);
  // Zero fill is the fallback for a failing random source: a cell still
  // goes out whole rather than not at all.
  if (!fill.empty() && base::RandomBytes(fill)) std::memset(fill.data(), 0, fill.size());
}

void CellPacker::finishCell(base::SteadyTime now) {
  if (pos_ == 0) return;
  sealCell();
  cells_.push_back(std::move(cell_));
  metas_.push_back(CellMeta{now, cellHadFrag_});
  cell_ = pool_.Get();
  pos_ = 0;
  cellHadFrag_ = false;
}

void CellPacker::finishCellFront(base::SteadyTime now) {
  if (pos_ == 0) return;
  sealCell();
  cells_.push_front(std::move(cell_));
  metas_.push_front(CellMeta{now, cellHadFrag_});
  cell_ = pool_.Get();
  pos_ = 0;
  cellHadFrag_ = false;
}

}  // namespace tamrel::transport
