#pragma once
// The default window icon: 32 x 32 RGBA, drawn from code so it needs no file.
#include <array>
#include <cstdint>

namespace pelimo::shell {

inline constexpr int ICON_SIZE = 32;
using IconPixels = std::array<std::uint8_t, ICON_SIZE * ICON_SIZE * 4>;

const IconPixels& default_icon();

}  // namespace pelimo::shell
