/*
 * Checks the keychain access by account name and the workspace number built on it, against an
 * in-memory keychain. install_keychain sets the keychain that get_key, set_key and load_workspace
 * then use, so it has to run before them. Reads turn failures into an absent value, while a failed
 * store is reported.
 */
#include "app/core/keychain.h"

#include <gtest/gtest.h>

#include "app/core/workspace.h"
#include "platform/secret/memory_keychain.h"

namespace pelimo::settings {
namespace {

class KeychainItems : public ::testing::Test {
 protected:
  void SetUp() override { install_keychain(keychain); }
  // The installed keychain outlives the fixture unless it is taken out, and would carry over into
  // later tests.
  void TearDown() override { install_keychain(nullptr); }
  // GoogleTest builds a new fixture for each test, so each one starts with an empty keychain.
  std::shared_ptr<platform::MemoryKeychain> keychain = std::make_shared<platform::MemoryKeychain>();
};

TEST_F(KeychainItems, ReadGivesAbsentForEveryKindOfFailure) {
  keychain->seed("Pelimo", "session", "tok");
  keychain->seed("Pelimo", "empty", "");
  // Neither this value nor the next is valid UTF-8: 0xFF cannot occur in it, and ED A0 80 would
  // encode a surrogate. Both read as absent.
  keychain->seed("Pelimo", "binary", "\xff\xfe");
  keychain->seed("Pelimo", "surrogate", "\xed\xa0\x80");
  // The same kind of item under another service name must stay invisible to get_key.
  keychain->seed("Other", "device", "not ours");
  keychain->seed("Pelimo", "unicode", "Zoë ✓");
  struct Case {
    const char* account;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"session", "tok"},         {"unicode", "Zoë ✓"},      {"missing", std::nullopt},
      {"empty", std::nullopt},    {"binary", std::nullopt},  {"surrogate", std::nullopt},
      {"device", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(get_key(c.account), c.expected) << c.account;

  keychain->fail_reads(true);
  EXPECT_EQ(get_key("session"), std::nullopt);
}

TEST_F(KeychainItems, WriteStoresReplacesAndDeletesWithTheEmptyValue) {
  ASSERT_TRUE(set_key("session", "one").ok());
  ASSERT_TRUE(set_key("session", "two").ok());
  EXPECT_EQ(keychain->peek("Pelimo", "session"), "two");
  EXPECT_EQ(get_key("session"), "two");

  ASSERT_TRUE(set_key("session", "").ok());
  EXPECT_EQ(keychain->peek("Pelimo", "session"), std::nullopt);
  // Deleting an item that does not exist counts as success.
  EXPECT_TRUE(set_key("never-stored", "").ok());
  EXPECT_EQ(keychain->size(), 0u);
}

TEST_F(KeychainItems, WriteFailuresAreReportedExceptForDeletion) {
  keychain->seed("Pelimo", "session", "tok");
  keychain->fail_writes(true);
  auto stored = set_key("session", "new");
  ASSERT_FALSE(stored.ok());
  EXPECT_FALSE(stored.error().sentence().empty());
  // A deletion reports success even when the keychain refuses it, so the old value can still be
  // there, as the next check shows.
  EXPECT_TRUE(set_key("session", "").ok());
  EXPECT_EQ(keychain->peek("Pelimo", "session"), "tok");
}

TEST(KeychainNone, WithoutAKeychainReadsAreAbsentAndWritesFail) {
  install_keychain(nullptr);
  EXPECT_EQ(get_key("session"), std::nullopt);
  EXPECT_FALSE(set_key("session", "x").ok());
}

TEST(WorkspaceItem, ParsesAnUnsignedDecimalOrGivesZero) {
  struct Case {
    std::optional<std::string_view> item;
    std::uint64_t expected;
  };
  // One leading plus and leading zeros are accepted; blanks, a minus and non-ASCII digits are not.
  // 18446744073709551615 is the largest 64-bit value, and one more gives 0 instead of wrapping. A
  // result of 0 therefore does not tell "0" from an unusable item.
  const Case cases[] = {
      {"42", 42},
      {"+42", 42},
      {"0", 0},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", 0},
      {"123456789012345678901", 0},
      {"-1", 0},
      {" 42", 0},
      {"42 ", 0},
      {"4x", 0},
      {"++42", 0},
      {"+", 0},
      {"", 0},
      {"٤٢", 0},
      {std::nullopt, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cloud::parse_workspace(c.item), c.expected) << (c.item ? std::string(*c.item) : "<none>");
  }
}

TEST_F(KeychainItems, WorkspaceIsLoadedFromTheItem) {
  keychain->seed("Pelimo", "workspace", "+42");
  cloud::load_workspace();
  EXPECT_EQ(cloud::WORKSPACE.load(), 42u);

  keychain->fail_reads(true);
  cloud::load_workspace();
  // A failed read resets the number to 0 and does not leave the earlier 42 in place.
  EXPECT_EQ(cloud::WORKSPACE.load(), 0u);

  keychain->fail_reads(false);
  keychain->seed("Pelimo", "workspace", "7");
  cloud::load_workspace();
  EXPECT_EQ(cloud::WORKSPACE.load(), 7u);
  ASSERT_TRUE(set_key("workspace", "").ok());
  cloud::load_workspace();
  EXPECT_EQ(cloud::WORKSPACE.load(), 0u);
}

}  // namespace
}  // namespace pelimo::settings
