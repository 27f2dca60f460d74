#include "shell/icon.h"

#include <cmath>

namespace pelimo::shell {

const IconPixels& default_icon() {
  static const IconPixels pixels = [] {
    IconPixels p{};
    const double c = (ICON_SIZE - 1) / 2.0;
    for (int y = 0; y < ICON_SIZE; ++y)
      for (int x = 0; x < ICON_SIZE; ++x) {
        std::uint8_t* px = &p[static_cast<std::size_t>((y * ICON_SIZE + x) * 4)];
        const double d = std::hypot(x - c, y - c);
        if (d > 15.5) continue;  // transparent outside the disc
        // A violet disc with a white rounded bar: a stylised microphone.
        const bool bar = std::abs(x - c) <= 3.0 && y >= 7 && y <= 21;
        const bool stem = std::abs(x - c) <= 1.0 && y > 21 && y <= 25;
        const bool white = bar || stem;
        px[0] = white ? 255 : 112;
        px[1] = white ? 255 : 72;
        px[2] = white ? 255 : 232;
        px[3] = d > 14.5 ? 128 : 255;
      }
    return p;
  }();
  return pixels;
}

}  // namespace pelimo::shell
