#pragma once
// A test that needs a part of the desktop (the X display, the sound server)
// is skipped where that part is missing, except inside scripts/with-desktop.sh
// (PELIMO_IN_DESKTOP set), which started every part: there a missing part
// fails the test, so a broken rig never gives a green run.
#include <cstdlib>

#include <gtest/gtest.h>

namespace pelimo::testing {

inline bool in_desktop_rig() { return std::getenv("PELIMO_IN_DESKTOP") != nullptr; }

}  // namespace pelimo::testing

#define PELIMO_NEEDS_DESKTOP_PART(present, why)                        \
  if (!(present)) {                                                    \
    if (::pelimo::testing::in_desktop_rig()) GTEST_FAIL() << (why);    \
    GTEST_SKIP() << (why);                                             \
  }
