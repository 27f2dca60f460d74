#pragma once
// Where the pill goes and what it is made to be: horizontally centred in the
// primary screen's work area, its bottom edge 24 points above the work area's
// bottom; click-through, unfocusable and on every workspace.
#include <cstdint>
#include <optional>

#include "util/error.h"

namespace pelimo::shell {

// Physical pixels.
struct WorkArea {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  double scale = 1;
};
struct Size {
  std::uint32_t width = 0, height = 0;
};
struct Point {
  std::int32_t x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

// The pill's top-left corner, with 32-bit signed wrapping arithmetic.
Point pill_position(const WorkArea& area, Size pill);

// What placing the pill needs of the window system.
class PillHost {
 public:
  virtual ~PillHost() = default;
  // nullopt when there is no primary monitor.
  virtual Result<std::optional<WorkArea>> primary_work_area() = 0;
  virtual Result<Size> pill_outer_size() = 0;
  virtual Result<void> move_pill(Point to) = 0;
  virtual Result<void> set_pill_ignores_mouse(bool ignore) = 0;
  virtual Result<void> set_pill_focusable(bool focusable) = 0;
  virtual Result<void> set_pill_on_all_workspaces() = 0;
};

// Places the pill and makes it a click-through, unfocusable overlay on every
// workspace. The first failure is returned and ends the work.
Result<void> setup_pill(PillHost& host);

}  // namespace pelimo::shell
