# Writes the identity of a test build: VERSION and the key in PUB (a minisign
# public key file, whose second line is the key) into the source file OUT.
file(STRINGS ${PUB} lines)
list(GET lines 1 key)
file(WRITE ${OUT} "// Generated for a test build: its version and the test key it trusts.
#include \"util/release.h\"

namespace pelimo::build {

std::string_view version() { return \"${VERSION}\"; }
std::string_view update_public_key() { return \"${key}\"; }

}  // namespace pelimo::build
")
