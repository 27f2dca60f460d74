/*
 * Turns the identifier of a recording program into the call application it belongs to, by walking
 * a fixed table from top to bottom and stopping at the first row that fits. Identifiers are put in
 * lower case before the comparison, so the table's patterns and binaries must be written in lower
 * case to match at all. The same lookup decides which of a stream's two names identifies it, and
 * then reduces a list of such names to distinct calls. Nothing is remembered between lookups.
 */
#include "meetings/prompt/call_apps.h"

#include <array>
#include <initializer_list>

namespace pelimo::meetings {

namespace {

// The members are views, so the text and arrays behind them must outlive the row, as the literals
// of the static table do.
struct Row {
  std::string_view name;
  // Application ids and Windows process names: an ".exe" name matches only
  // itself, anything else matches every identifier that begins with it.
  std::initializer_list<std::string_view> patterns;
  // The executables these applications run as on Linux; each matches only itself.
  std::initializer_list<std::string_view> binaries;
};

// Rows in the order they are tried; the browsers at the end count as call
// applications too, since calls run in them.
const std::array<Row, 23> TABLE{{
    {"Zoom", {"zoom.exe", "us.zoom."}, {"zoom", "zoom.real"}},
    {"Teams", {"ms-teams.exe", "teams.exe", "com.microsoft.teams"}, {"teams", "teams-for-linux"}},
    {"Slack", {"slack.exe", "com.tinyspeck.slackmacgap"}, {"slack"}},
    {"Webex",
     {"webex.exe", "ciscocollabhost.exe", "ciscowebexstart.exe", "webexmta.exe", "atmgr.exe", "cisco-systems.spark",
      "com.webex."},
     {"webex", "ciscocollabhost"}},
    {"GoTo Meeting",
     {"g2mcomm.exe", "g2mstart.exe", "gotomeeting.exe", "goto.exe", "com.logmein.gotomeeting", "com.logmein.goto"},
     {}},
    {"RingCentral", {"ringcentral.exe", "ringcentralmeetings.exe", "com.ringcentral."}, {"ringcentral"}},
    {"Amazon Chime", {"chime.exe", "com.amazon.amazonchime"}, {}},
    {"BlueJeans", {"bluejeans.exe", "com.bluejeansnet."}, {"bluejeans", "bluejeans-v2"}},
    {"Dialpad", {"dialpad.exe", "com.dialpad."}, {"dialpad"}},
    {"FaceTime", {"com.apple.facetime"}, {}},
    {"Discord", {"discord.exe", "com.hnc.discord"}, {"discord"}},
    {"Skype", {"skype.exe", "com.skype."}, {"skypeforlinux"}},
    {"WhatsApp", {"whatsapp.exe", "whatsapp.root.exe", "net.whatsapp.", "desktop.whatsapp"}, {}},
    {"Telegram", {"telegram.exe", "ru.keepcoder.telegram", "org.telegram."}, {"telegram-desktop", "telegram"}},
    {"Signal", {"signal.exe", "org.whispersystems.signal"}, {"signal-desktop"}},
    {"Chrome", {"chrome.exe", "com.google.chrome"}, {"chrome", "google-chrome"}},
    {"Edge", {"msedge.exe", "com.microsoft.edgemac"}, {"msedge", "microsoft-edge"}},
    {"Firefox", {"firefox.exe", "org.mozilla.firefox"}, {"firefox", "firefox-esr", "firefox-bin"}},
    {"Brave", {"brave.exe", "com.brave.browser"}, {"brave", "brave-browser"}},
    {"Arc", {"arc.exe", "company.thebrowser."}, {}},
    {"Opera", {"opera.exe", "com.operasoftware."}, {"opera"}},
    {"Vivaldi", {"vivaldi.exe", "com.vivaldi."}, {"vivaldi", "vivaldi-bin"}},
    {"Safari", {"com.apple.safari", "com.apple.webkit."}, {}},
}};

// Changes only A to Z, so other bytes, UTF-8 sequences included, pass through and the locale plays
// no part.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Both arguments must already be in lower case. "us.zoom." accepts "us.zoom.xos", while "zoom.exe"
// refuses "zoom.exe.bak".
bool matches(std::string_view pattern, std::string_view lowered) {
  if (pattern.size() >= 4 && pattern.ends_with(".exe")) return lowered == pattern;
  return lowered.starts_with(pattern);
}

}  // namespace

std::optional<std::string> call_app(std::string_view identifier) {
  const std::string lowered = ascii_lower(identifier);
  for (const auto& row : TABLE) {
    for (auto pattern : row.patterns)
      if (matches(pattern, lowered)) return std::string(row.name);
    // Compared whole, because such short words would catch unrelated programs as prefixes: "zoom"
    // is Zoom, but "zoomtext" belongs to no row.
    for (auto binary : row.binaries)
      if (lowered == binary) return std::string(row.name);
  }
  return std::nullopt;
}

std::string identifier_of(const platform::audio::MicUser& user) {
  // An id that names no call application doesn't hide a binary that does: with the id
  // "org.example.wrapper" and the binary "zoom" the answer is "zoom".
  for (const auto* name : {&user.app_id, &user.binary})
    if (!name->empty() && call_app(*name)) return *name;
  // Still empty when the stream has neither name, so callers must expect an empty string.
  return user.app_id.empty() ? user.binary : user.app_id;
}

std::vector<Call> calls_of(const std::vector<std::string>& identifiers) {
  std::vector<Call> out;
  for (const auto& id : identifiers) {
    auto name = call_app(id);
    if (!name) continue;
    bool known = false;
    // Compares table names, not identifiers, so "zoom" and "us.zoom.xos" together give a single
    // Zoom call.
    for (const auto& c : out) known = known || c.name == *name;
    if (!known) out.push_back(Call{*name});
  }
  return out;
}

}  // namespace pelimo::meetings
