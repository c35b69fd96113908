#include "transport/cells/cell_format.h"

namespace tamrel::transport {

const base::Error ErrFrameTooLarge = base::NewError("tamrel/transport: frame too large");
const base::Error ErrFrameReadBuf = base::NewError("tamrel/transport: frame exceeds read buffer");
const base::Error ErrCellBadKind = base::NewError("tamrel/transport: cell entry kind unknown");
const base::Error ErrCellEntryOverrun = base::NewError("tamrel/transport: cell entry exceeds cell");
const base::Error ErrCellZeroFrag = base::NewError("tamrel/transport: cell fragment entry with zero length");
const base::Error ErrCellBadSeq = base::NewError("tamrel/transport: cell fragment sequence illegal");
const base::Error ErrCellReasmTooBig = base::NewError("tamrel/transport: cell reassembly exceeds max frame size");

}  // namespace tamrel::transport
