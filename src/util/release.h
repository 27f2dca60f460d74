#pragma once
// What identifies a build of the program: its version and the public key its
// updates must be signed with. Each executable links one definition; the
// default one (release_identity.cpp) carries the values fixed at configure
// time, and a test build may link its own in its place.
#include <string_view>

namespace pelimo::build {

std::string_view version();
// The minisign public key, as accepted by update::parse_public_key.
std::string_view update_public_key();

}  // namespace pelimo::build
