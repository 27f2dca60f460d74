// The input-extension probe without a display to ask.
#include <gtest/gtest.h>

#include "platform/x11/extensions.h"

namespace pelimo::x11 {
namespace {

TEST(InputExtensions, UnreachableDisplayIsNotGranted) { EXPECT_FALSE(input_extensions(":4093")); }

}  // namespace
}  // namespace pelimo::x11
