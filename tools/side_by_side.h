// Puts two control surfaces next to each other in one 32-bit picture, so
// one window can show two cameras.
#pragma once

#include "presenter.h"

#include <cstdint>
#include <vector>

namespace tarn::front {

class SideBySide {
  public:
    // The returned view points into this object until the next call.
    SurfaceView combine(const SurfaceView& left, const SurfaceView& right, int gap = 4);

  private:
    std::vector<std::uint8_t> pixels_;
};

}  // namespace tarn::front
