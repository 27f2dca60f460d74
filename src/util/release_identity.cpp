/*
 * Returns the version and update key that two macros supply.
 */
#include "util/release.h"

namespace pelimo::build {

std::string_view version() { return PELIMO_RELEASE_VERSION; }
std::string_view update_public_key() { return PELIMO_RELEASE_PUBKEY; }

}  // namespace pelimo::build
