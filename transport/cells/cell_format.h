// The cell format of the stream carriers: every cell is exactly
// DefaultCellSize bytes of entries (kind, 16-bit big-endian length, data),
// then an end mark and random fill, so the stream shows one record size
// whatever the frames inside are.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/error.h"

namespace tamrel::transport {

inline constexpr std::size_t DefaultCellSize = 1536;
// Kind byte and 16-bit length in front of an entry's data.
inline constexpr std::size_t cellEntryHeaderLen = 3;
// Largest frame that travels whole in one cell: the cell less one entry
// header and the end mark.
inline constexpr std::size_t cellSoloMax = DefaultCellSize - cellEntryHeaderLen - 1;

inline constexpr std::uint8_t cellKindDummy = 0;
inline constexpr std::uint8_t cellKindFragFirst = 1;
inline constexpr std::uint8_t cellKindFragMid = 2;
inline constexpr std::uint8_t cellKindFragLast = 3;
inline constexpr std::uint8_t cellKindFrameSolo = 4;
inline constexpr std::uint8_t cellKindTerm = 0xFF;

// "tamrel/transport: frame too large"
extern const base::Error ErrFrameTooLarge;
// "tamrel/transport: frame exceeds read buffer"
extern const base::Error ErrFrameReadBuf;
// "tamrel/transport: cell entry kind unknown"
extern const base::Error ErrCellBadKind;
// "tamrel/transport: cell entry exceeds cell"
extern const base::Error ErrCellEntryOverrun;
// "tamrel/transport: cell fragment entry with zero length"
extern const base::Error ErrCellZeroFrag;
// "tamrel/transport: cell fragment sequence illegal"
extern const base::Error ErrCellBadSeq;
// "tamrel/transport: cell reassembly exceeds max frame size"
extern const base::Error ErrCellReasmTooBig;

}  // namespace tamrel::transport
