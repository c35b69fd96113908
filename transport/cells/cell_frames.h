// Frame buffers shared between the cell layer and the tunnel above it: whole
// frames reassembled from cells live in pooled buffers of four capacity
// classes, so steady traffic does not allocate per frame. Frames that the cell
// layer lends out (DrainFrames) come back through framePut.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/encoding.h"

namespace tamrel::transport {

// Largest frame accepted for writing and largest reassembled frame.
inline constexpr std::size_t maxFrameSize = 131072;

// Capacities of the pooled frame buffers, smallest first.
inline constexpr std::array<std::size_t, 4> frameClasses = {2048, 8192, 32768, 131072};

// A frame: its size is the frame's length, its capacity the pool class it
// belongs to (or anything else for a buffer outside the pools).
using FrameBuffer = base::Bytes;

// A buffer of length n from the pool of the smallest class not below n; above
// the largest class a new buffer of exactly n. The contents are unspecified.
FrameBuffer frameGet(std::size_t n);
// Returns a buffer to the pool whose class equals its capacity; any other
// buffer is simply freed.
void framePut(FrameBuffer buffer);

}  // namespace tamrel::transport
