#pragma once
// The application's configuration, fixed at build time: identity, the two
// windows, the pages' content security policy and the updater entry.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelimo::shell {

struct WindowConfig {
  std::string_view label;
  std::string_view page;  // a path of the embedded files
  std::string_view title;
  int width = 0;
  int height = 0;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool create_at_start = false;
  bool visible = true;
  bool centered = false;
  bool focus_on_show = true;
  bool resizable = true;
  bool decorated = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool dark = false;
};

struct UpdaterEntry {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 text of the two-line minisign public key file
};

struct AppConfig {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::span<const WindowConfig> windows;
  std::optional<UpdaterEntry> updater;

  const WindowConfig* window(std::string_view label) const;
};

// The program's one configuration.
const AppConfig& app_config();

// The scheme and host the embedded pages are served under: "pelimo://app/".
inline constexpr std::string_view SCHEME = "pelimo";
inline constexpr std::string_view PAGE_ORIGIN = "pelimo://app";

// The value of the Content-Security-Policy header of every page.
std::string content_security_policy();

// The address of an embedded page ("index.html" -> "pelimo://app/index.html").
std::string page_url(std::string_view page);

}  // namespace pelimo::shell
