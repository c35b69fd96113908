// The write side of the cell format: packs frames into cells, closes each
// cell with its end mark and random fill, and keeps the closed cells queued
// for the flush. Not thread-safe; the cell connection guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "base/clock.h"
#include "transport/cells/cell_format.h"

namespace tamrel::transport {

// One cell's bytes, always DefaultCellSize long.
using CellBuffer = std::unique_ptr<std::uint8_t[]>;

// Cell buffers recycled within one connection; safe from any thread.
class CellPool {
 public:
  CellBuffer Get();
  void Put(CellBuffer cell);

 private:
  std::mutex mu_;
  std::vector<CellBuffer> free_;
};

struct CellMeta {
  base::SteadyTime at;  // when the cell was closed
  bool frag = false;    // holds a piece of a frame that spans cells
};

class CellPacker {
 public:
  explicit CellPacker(CellPool& pool);
  ~CellPacker();
  CellPacker(const CellPacker&) = delete;
  CellPacker& operator=(const CellPacker&) = delete;

  // Packs a frame (at most maxFrameSize bytes) behind everything queued,
  // whole when it fits a cell, else in pieces starting in the open cell.
  void Pack(std::span<const std::uint8_t> frame, base::SteadyTime now);
  // Packs a frame of at most cellSoloMax bytes into a cell of its own at the
  // head of the queue; the open cell is closed first and stays behind it.
  void PackPriority(std::span<const std::uint8_t> frame, base::SteadyTime now);

  // Removes queued cells from the head while they hold no fragment and were
  // closed before cutoff; a fragment cell stops the dropping so that no
  // frame is ever sent in part.
  void DropStale(base::SteadyTime cutoff);
  // When the head cell was closed, if DropStale could ever remove it (it
  // holds no fragment); none otherwise.
  std::optional<base::SteadyTime> DroppableHeadSince() const;

  // Nothing queued and nothing in the open cell.
  bool Idle() const { return cells_.empty() && pos_ == 0; }
  std::size_t Queued() const { return cells_.size(); }

  // Closes the open cell and hands over the whole queue, oldest first.
  std::vector<CellBuffer> TakeAll(base::SteadyTime now);

 private:
  void writeEntry(std::uint8_t kind, std::span<const std::uint8_t> data, base::SteadyTime now);
  void sealCell();
  void finishCell(base::SteadyTime now);
  void finishCellFront(base::SteadyTime now);
  std::size_t room() const { return DefaultCellSize - pos_; }

  CellPool& pool_;
  CellBuffer cell_;
  std::size_t pos_ = 0;
  bool cellHadFrag_ = false;
  std::deque<CellBuffer> cells_;
  std::deque<CellMeta> metas_;
};

}  // namespace tamrel::transport
