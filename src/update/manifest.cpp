/*
 * Turns the manifest's JSON text into the version, URL and signature of one platform's package. It
 * descends from the top-level record through the platform table to the package entry and stops at
 * the first thing missing or malformed, so a returned release has all three fields.
 */
#include "update/manifest.h"

#include <fmt/format.h>

#include "util/json.h"

namespace pelimo::update {

Result<Release> read_manifest(std::string_view text, std::string_view platform) {
  auto parsed = json::parse(text);
  if (!parsed) return parsed.error().context("The update manifest couldn't be read.");
  auto rec = json::Record::open(*parsed, "Manifest", {"version", "platforms"});
  if (!rec) return rec.error().context("The update manifest couldn't be read.");
  auto version = rec->required<std::string>("version");
  if (!version) return version.error().context("The update manifest couldn't be read.");
  const json::Value* platforms = rec->find("platforms");
  // A missing table and one that isn't an object give the same message; an absent platform gets
  // its own below, naming the key.
  if (!platforms || !platforms->is_object()) return Error("The update manifest lists no packages.");
  auto it = platforms->find(std::string(platform));
  if (it == platforms->end()) return Error(fmt::format("The update has no package for {}.", platform));
  auto entry = json::Record::open(*it, "Package", {"url", "signature"});
  if (!entry) return entry.error().context("The update manifest couldn't be read.");
  auto url = entry->required<std::string>("url");
  if (!url) return url.error().context("The update manifest couldn't be read.");
  auto signature = entry->required<std::string>("signature");
  if (!signature) return signature.error().context("The update manifest couldn't be read.");
  // The strings are moved out, so the release doesn't depend on the parsed JSON.
  return Release{std::move(*version), std::move(*url), std::move(*signature)};
}

}  // namespace pelimo::update
