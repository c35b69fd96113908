// Where the window manager and the drawing side meet: the window manager
// keeps the pixels of every top-level window (a cairo image of its client
// area that its children share), and the drawing side makes the device
// contexts that paint into them.
#pragma once

#include <cairo.h>

#include "platform/windef.h"

namespace tamrel::platform::win32k {

// A device context that draws into surface with its logical (0, 0) at origin
// (surface pixels) and nothing drawn outside clip (surface pixels,
// right and bottom exclusive). The surface stays the caller's; it must
// outlive the context. Null when out of memory.
HDC OpenSurfaceDC(cairo_surface_t* surface, POINT origin, RECT clip);

// Frees a context made by OpenSurfaceDC; the objects selected into it are
// not deleted (they are the caller's, as on Windows). FALSE for any other
// handle.
BOOL CloseSurfaceDC(HDC dc);

// The pixels of a bitmap (a colour bitmap's cairo image, or a monochrome
// bitmap's A1 image); null for a handle that is not a live bitmap. The
// bitmap keeps ownership.
cairo_surface_t* BitmapSurface(HBITMAP bitmap);

// The desktop's DPI (desktop_control.h sets it), for GetDeviceCaps.
UINT CurrentSystemDpi();

}  // namespace tamrel::platform::win32k
