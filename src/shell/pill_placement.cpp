/*
 * Works out the pill's corner from the work area and its size, then applies it through a PillHost.
 * The overlay traits are set last, after any move.
 */
#include "shell/pill_placement.h"

#include <cmath>
#include <limits>

namespace pelimo::shell {

namespace {

// Two's-complement wrapping, as 32-bit machine arithmetic does it.
std::int32_t wrap(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

std::int32_t margin_for(double scale) {
  double m = 24.0 * scale;
  // Casting NaN or an out-of-range double to an integer is undefined, so these cases are settled
  // before the cast.
  if (std::isnan(m)) return 0;
  if (m >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (m <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(m);  // truncates toward zero
}

}  // namespace

Point pill_position(const WorkArea& area, Size pill) {
  const std::int32_t aw = wrap(area.width), ah = wrap(area.height);
  const std::int32_t w = wrap(pill.width), h = wrap(pill.height);
  const std::int32_t dx = wrap(static_cast<std::int64_t>(aw) - w) / 2;  // rounds toward zero
  const std::int32_t margin = margin_for(area.scale);
  Point p;
  p.x = wrap(static_cast<std::int64_t>(area.x) + dx);
  // A 1920 x 1080 area at 0,0 with scale 1.5 and a 200 x 60 pill gives x = 860, y = 1080 - (36 +
  // 60) = 984.
  p.y = wrap(static_cast<std::int64_t>(area.y) + ah - wrap(static_cast<std::int64_t>(margin) + h));
  return p;
}

Result<void> setup_pill(PillHost& host) {
  auto area = host.primary_work_area();
  if (!area.ok()) return area.error();
  // Without a primary monitor the pill is not moved but still gets its traits.
  if (area.value()) {
    auto size = host.pill_outer_size();
    if (!size.ok()) return size.error();
    if (auto r = host.move_pill(pill_position(*area.value(), size.value())); !r.ok()) return r;
  }
  if (auto r = host.set_pill_ignores_mouse(true); !r.ok()) return r;
  if (auto r = host.set_pill_focusable(false); !r.ok()) return r;
  return host.set_pill_on_all_workspaces();
}

}  // namespace pelimo::shell
