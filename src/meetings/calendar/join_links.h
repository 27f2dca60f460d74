#pragma once
// Meeting links of the four services we recognise (Zoom, Microsoft Teams,
// Google Meet, Webex), found in free text and opened for the user.
#include <optional>
#include <string>
#include <string_view>

namespace pelimo::calendar {

// The services' hosts and the help page on app-specific passwords.
inline constexpr std::string_view ZOOM_DOMAIN = "zoom.us";
inline constexpr std::string_view TEAMS_DOMAIN = "teams.microsoft.com";
inline constexpr std::string_view MEET_HOST = "meet.google.com";
inline constexpr std::string_view WEBEX_DOMAIN = "webex.com";
inline constexpr std::string_view APP_PASSWORD_HELP = "https://support.apple.com/102654";

// Whether the text, parsed as browsers parse addresses, is an https link to a
// meeting of one of the four services.
bool is_join_url(std::string_view text);

// The first meeting link among the text's words, without trailing ",.);".
std::optional<std::string> find_join_url(std::string_view text);

}  // namespace pelimo::calendar
