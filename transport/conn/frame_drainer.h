// A packet connection that can hand over frames it has already received
// without waiting, so that one receive step of the tunnel opens several at
// once. The tunnel discovers it with dynamic_cast.
#pragma once

#include <cstddef>
#include <vector>

#include "base/encoding.h"

namespace tamrel::transport {

class FrameDrainer {
 public:
  virtual ~FrameDrainer() = default;

  // Up to max further frames that are already complete, without waiting
  // (possibly none), in the order they arrived. They are buffers lent from
  // the connection's pool; the caller hands them back with RecycleFrames once
  // it has opened them.
  virtual std::vector<base::Bytes> DrainFrames(std::size_t max) = 0;
  virtual void RecycleFrames(std::vector<base::Bytes>& frames) = 0;
};

}  // namespace tamrel::transport
