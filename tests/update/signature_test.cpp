/*
 * Checks signature verification of an update package against one good signature and a row of
 * spoiled ones. The fixtures supply a key, a package and signatures by two keys; the test derives
 * the damaged variants from them in memory. Each row parses the key, verifies the signature over
 * the data and compares both the outcome and the exact sentence shown for a failure.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "support/files.h"
#include "update/minisign.h"
#include "util/base64.h"

namespace pelimo::update {
namespace {

std::string read_fixture(const std::string& name) { return testing::read_text(std::filesystem::path(FIXTURES_DIR) / name); }

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Replaces one line of a signature file.
std::string with_line(const std::string& sig, int index, const std::string& line) {
  // Lines count from 0, and each one gets a "\n" even if the last had none. An index past the end
  // changes no line.
  std::istringstream in(sig);
  std::string out, l;
  for (int i = 0; std::getline(in, l); ++i) out += (i == index ? line : l) + "\n";
  return out;
}

TEST(Signature, OnlyTheGoodOnePasses) {
  const auto key_text = read_fixture("release.pub");
  const auto package = bytes(read_fixture("package.bin"));
  const auto good = read_fixture("package.bin.minisig");
  auto tampered_package = package;
  // One flipped bit is enough to spoil the signature; the fixture must hold more than 100 bytes
  // for this index.
  tampered_package[100] ^= 1;
  // The other key's signature with the release key's id spliced in: the id
  // matches but the signature does not.
  auto other = read_fixture("package.bin.other.minisig");
  auto other_line = *base64::decode(other.substr(other.find('\n') + 1, 100));
  auto good_line = *base64::decode(good.substr(good.find('\n') + 1, 100));
  // Overwrites bytes 2 to 9, the key id, and leaves the other key's signature in place, so that
  // the id check passes and the signature check itself has to refuse.
  std::copy_n(good_line.begin() + 2, 8, other_line.begin() + 2);
  const auto spliced = with_line(other, 1, base64::encode(other_line.data(), other_line.size()));

  struct Case {
    const char* name;
    std::string key;
    std::string signature;
    std::vector<std::uint8_t> data;
    bool ok;
    // The expected sentence; not looked at when ok is true.
    const char* error;
  };
  const Case cases[] = {
      {"good, prehashed", key_text, good, package, true, ""},
      {"good, legacy", key_text, read_fixture("package.bin.legacy.minisig"), package, true, ""},
      {"good, key as one base64 text", base64::encode(key_text), base64::encode(good), package, true, ""},
      {"tampered file", key_text, good, tampered_package, false, "The update's signature doesn't match the download."},
      {"wrong key id", key_text, other, package, false, "The update was signed with another key."},
      {"right id, wrong key", key_text, spliced, package, false, "The update's signature doesn't match the download."},
      {"tampered trusted comment", key_text, with_line(good, 2, "trusted comment: Pelimo 9.9.8 linux-x86_64"), package,
       false, "The update's trusted comment doesn't match its signature."},
      {"empty key", "", good, package, false, "The update's public key is not valid."},
      {"empty signature", key_text, "", package, false, "The update's signature is not valid."},
  };
  for (const auto& c : cases) {
    auto key = parse_public_key(c.key);
    // A key that can't be parsed becomes the row's result, so the empty key is judged by the same
    // two checks as the others.
    Result<void> result = key ? verify(*key, c.signature, c.data) : Result<void>(key.error());
    EXPECT_EQ(result.ok(), c.ok) << c.name;
    // error() is read just when there is one; a row that passes unexpectedly has already failed
    // the line above.
    if (!c.ok && !result.ok()) {
      EXPECT_EQ(result.error().sentence(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace pelimo::update
