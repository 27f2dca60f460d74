#pragma once
// The public root certificates the program carries, as one PEM bundle taken
// from the build machine's ca-certificates package: the streaming socket
// trusts these, not whatever the machine it runs on has installed.
#include <string_view>

namespace pelimo::cloud::stream {

std::string_view public_roots();

}  // namespace pelimo::cloud::stream
