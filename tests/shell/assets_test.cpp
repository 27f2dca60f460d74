/*
 * Compares the UI files built into the program with the front-end folder on disk, and pins the
 * window, policy and updater settings. An asset is found by path in ui_assets() and turned back
 * into bytes by decompress, which also has to notice damaged data. The folder's path is fixed at
 * build time through PELIMO_DIST_UI, so it must still be there when the tests run.
 */
#include "shell/assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "shell/config.h"
#include "support/files.h"

namespace pelimo::shell {
namespace {

namespace fs = std::filesystem;

const fs::path kRoot = PELIMO_DIST_UI;

// "tests" counts only as the first part, node_modules at any depth: "tests/a.js" is left out,
// "js/tests/a.js" is not. The path must not be empty, since its first part is read unchecked.
bool excluded(const fs::path& rel) {
  auto first = *rel.begin();
  if (first == "tests") return true;
  for (const auto& part : rel)
    if (part == "node_modules") return true;
  return false;
}

TEST(UiAssets, EveryFrontEndFileIsEmbeddedByteForByteAndNothingElse) {
  std::set<std::string> on_disk;
  for (const auto& e : fs::recursive_directory_iterator(kRoot)) {
    if (!e.is_regular_file()) continue;
    fs::path rel = fs::relative(e.path(), kRoot);
    // The generic form uses forward slashes, to match the embedded paths.
    if (!excluded(rel)) on_disk.insert(rel.generic_string());
  }
  std::set<std::string> embedded;
  for (const auto& a : ui_assets().all()) {
    embedded.insert(std::string(a.path));
    auto bytes = decompress(a);
    ASSERT_TRUE(bytes.ok()) << a.path;
    EXPECT_EQ(bytes.value(), testing::read_text(kRoot / std::string(a.path))) << a.path;
  }
  // Comparing whole sets catches both a file that was not embedded and one that should not have
  // been.
  EXPECT_EQ(embedded, on_disk);
  // The pages the windows load are among them.
  for (const auto& w : app_config().windows) EXPECT_NE(ui_assets().find(w.page), nullptr) << w.page;
}

TEST(UiAssets, LookupTakesALeadingSlashAndMissesUnknownPaths) {
  EXPECT_NE(ui_assets().find("/index.html"), nullptr);
  EXPECT_NE(ui_assets().find("index.html"), nullptr);
  // Just one leading slash is dropped, so "//index.html" is looked up as "/index.html" and missed.
  // Case counts, and ".." is not resolved.
  for (const char* p : {"/", "", "/nope.html", "/../index.html", "/INDEX.HTML", "//index.html"})
    EXPECT_EQ(ui_assets().find(p), nullptr) << p;
}

TEST(UiAssets, DamagedDataIsAnErrorNotAShortFile) {
  const Asset* a = ui_assets().find("index.html");
  ASSERT_NE(a, nullptr);
  // Half the compressed bytes with the true size: the data ends early.
  Asset truncated{a->path, a->compressed.first(a->compressed.size() / 2), a->size};
  EXPECT_FALSE(decompress(truncated).ok());
  // Here the data is whole but the recorded size is one too large, so the length produced has to
  // be checked as well.
  Asset wrong_size{a->path, a->compressed, a->size + 1};
  EXPECT_FALSE(decompress(wrong_size).ok());
}

TEST(UiAssets, ContentTypesFollowTheExtension) {
  EXPECT_EQ(mime_type("index.html"), "text/html");
  EXPECT_EQ(mime_type("app.js"), "text/javascript");
  EXPECT_EQ(mime_type("badges/docs.svg"), "image/svg+xml");
  EXPECT_EQ(mime_type("app.css"), "text/css");
  EXPECT_EQ(mime_type("noext"), "application/octet-stream");
  // A leading dot begins a file name, not an extension, so this counts as having none.
  EXPECT_EQ(mime_type(".js"), "application/octet-stream");
}

TEST(AppConfig, WindowsAndPolicyAreTheOnesTheProgramIsBuiltWith) {
  const AppConfig& c = app_config();
  ASSERT_EQ(c.windows.size(), 2u);
  EXPECT_EQ(c.windows[0].label, "main");
  EXPECT_EQ(c.windows[1].label, "pill");
  const WindowConfig* main = c.window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_FALSE(main->create_at_start);
  EXPECT_EQ(main->width, 940);
  EXPECT_EQ(main->height, 660);
  EXPECT_EQ(main->min_width, 780);
  EXPECT_EQ(main->min_height, 540);
  const WindowConfig* pill = c.window("pill");
  ASSERT_NE(pill, nullptr);
  // Joined with && because all four must hold; the next check uses || because none of its three
  // may.
  EXPECT_TRUE(pill->create_at_start && pill->transparent && pill->always_on_top && pill->skip_taskbar);
  EXPECT_FALSE(pill->decorated || pill->resizable || pill->focus_on_show);
  EXPECT_EQ(c.window("other"), nullptr);
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; connect-src ipc: http://ipc.localhost; img-src 'self' data:; "
            "style-src 'self' 'unsafe-inline'; script-src 'self'");
  ASSERT_TRUE(c.updater);
  // Asserted, not just expected, because the next line reads the first element.
  ASSERT_EQ(c.updater->endpoints.size(), 1u);
  EXPECT_TRUE(c.updater->endpoints[0].ends_with("/stable/latest.json"));
  EXPECT_EQ(c.updater->pubkey.size(), 152u);
}

}  // namespace
}  // namespace pelimo::shell
