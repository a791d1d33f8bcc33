// The resampler behind CDC::StretchBlt: separable, fixed point, with the
// tap tables and scratch rows kept per thread so repeated paints of the same
// geometry (every frame of a live picture) allocate nothing.
#pragma once

#include "platform/surface.h"

namespace tarn::platform::detail {

// Destination rectangle (x, y, width, height) of which only `area` (already
// clipped to the destination surface) is written, from the source rectangle
// (sx, sy, sw, sh) whose coordinates are clamped to the source's edges.
// `smooth`: area average when shrinking, bilinear when enlarging; otherwise
// the nearest source pixel. Sizes must be positive and bounded by the caller.
void Stretch(Surface& dst, const CRect& area, int x, int y, int width, int height,
             const Surface& src, int sx, int sy, int sw, int sh, bool smooth);

}  // namespace tarn::platform::detail
