#pragma once
// The release manifest served at "<update origin>/stable/latest.json":
//   {"version": "0.2.25", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "...", "signature": "..."}}}
// "signature" is the minisign signature file, as text or as its base64.
#include <string>
#include <string_view>

#include "util/error.h"

namespace pelimo::update {

// The platform key of this build's packages.
inline constexpr std::string_view kPlatform = "linux-x86_64";

struct Release {
  std::string version;
  std::string url;
  std::string signature;
};

// Reads the manifest and picks this platform's package.
Result<Release> read_manifest(std::string_view text, std::string_view platform = kPlatform);

}  // namespace pelimo::update
