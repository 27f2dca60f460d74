/*
 * Holds the window table and assembles the configuration from it and the build constants. The
 * table has static storage, so the span in AppConfig and the pointers window() returns into it
 * stay valid for the whole run.
 */
#include "shell/config.h"

#include "pelimo/build_config.h"
#include "util/release.h"

namespace pelimo::shell {

namespace {

// The pill is built at start and shown at once; the main window starts neither built nor visible,
// so it has to be built and shown on request.
constexpr WindowConfig kWindows[] = {
    {
        .label = "main",
        .page = "index.html",
        .title = "Pelimo",
        .width = 940,
        .height = 660,
        .min_width = 780,
        .min_height = 540,
        .create_at_start = false,
        .visible = false,
        .centered = true,
        .focus_on_show = true,
        .resizable = true,
        .decorated = true,
        .dark = true,
    },
    {
        .label = "pill",
        .page = "pill.html",
        .title = "Pelimo",
        .width = 640,
        .height = 120,
        .create_at_start = true,
        .visible = true,
        .centered = false,
        .focus_on_show = false,
        .resizable = false,
        .decorated = false,
        .transparent = true,
        .always_on_top = true,
        .skip_taskbar = true,
    },
};

}  // namespace

const WindowConfig* AppConfig::window(std::string_view label) const {
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

const AppConfig& app_config() {
  // Built on the first call, which C++ makes safe between threads, and shared by later calls.
  static const AppConfig config{
      .product_name = "Pelimo",
      .version = build::version(),
      .identifier = "app.pelimo.desktop",
      .windows = kWindows,
      .updater = UpdaterEntry{{std::string(build::UPDATE_ORIGIN) + "/stable/latest.json"}, std::string(build::update_public_key())},
  };
  return config;
}

// Inline styles are allowed but inline scripts are not, so page code has to come from script
// files.
std::string content_security_policy() {
  return "default-src 'self'; connect-src ipc: http://ipc.localhost; img-src 'self' data:; "
         "style-src 'self' 'unsafe-inline'; script-src 'self'";
}

// Expects a page without a leading slash, since it adds one itself.
std::string page_url(std::string_view page) { return std::string(PAGE_ORIGIN) + "/" + std::string(page); }

}  // namespace pelimo::shell
