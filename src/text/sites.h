#pragma once
// Recognises the web application or coding agent behind a window from its title.
#include <optional>
#include <string_view>

namespace pelimo::sites {

// A fixed name ("Gmail", "Claude Code", "Mail"...) for the site or agent that
// the window title shows, or none. Coding agents are looked for only when the
// application is a terminal or an editor with one; for any other window the
// title's " - "-separated parts are matched from the last to the first.
std::optional<std::string_view> known_site(std::string_view app_name, std::string_view title);

}  // namespace pelimo::sites
