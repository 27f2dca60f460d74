/*
 * Checks how the names of programs using the microphone become calls. identifier_of picks one of a
 * stream's two names, call_app looks that identifier up in the table of call apps, and calls_of
 * reduces a list of identifiers to one call per app. calls_now does this for a live scan and logs
 * new recorders, remembering them in a Recorders list that the caller keeps between passes.
 */
#include "meetings/prompt/call_apps.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "meetings/calendar/calendar_fixture.h"
#include "meetings/prompt/scan.h"

namespace pelimo::meetings {
namespace {

using platform::audio::MicUser;

TEST(CallApps, MatchesTheTableLowerCased) {
  const struct {
    const char* identifier;
    std::optional<std::string> name;
  } cases[] = {
      {"zoom.exe", "Zoom"},
      {"ZOOM.EXE", "Zoom"},
      {"zoom.exe.old", std::nullopt},  // an .exe name matches only itself
      {"us.zoom.xos", "Zoom"},
      {"us.zoom", std::nullopt},  // shorter than the prefix
      {"com.google.Chrome.canary", "Chrome"},
      {"com.google.chrom", std::nullopt},
      {"com.microsoft.teams2", "Teams"},
      {"com.microsoft.edgemac", "Edge"},
      {"com.apple.Safari", "Safari"},
      {"com.apple.WebKit.GPU", "Safari"},
      {"org.mozilla.firefox", "Firefox"},
      {"org.telegram.desktop", "Telegram"},
      {"CiscoCollabHost.exe", "Webex"},
      // Linux executables match only themselves.
      {"zoom", "Zoom"},
      {"firefox-esr", "Firefox"},
      {"signal-desktop", "Signal"},
      {"firefoxy", std::nullopt},
      {"parecord", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(call_app(c.identifier), c.name) << c.identifier;
}

// The first name wins if it belongs to a call app, then the second if that does. When neither
// does, the first is used unless it is empty.
TEST(CallApps, AStreamIsKnownByTheNameThatBelongsToACallApp) {
  const struct {
    MicUser user;
    const char* identifier;
  } cases[] = {
      {{"org.mozilla.firefox", "firefox"}, "org.mozilla.firefox"},
      {{"org.gnome.Recorder", "firefox"}, "firefox"},
      {{"", "zoom"}, "zoom"},
      {{"org.gnome.Recorder", "gnome-recorder"}, "org.gnome.Recorder"},
      {{"", "pacat"}, "pacat"},
  };
  for (const auto& c : cases) EXPECT_EQ(identifier_of(c.user), c.identifier) << c.user.binary;
}

TEST(CallApps, OneCallPerApplicationInTheOrderFirstSeen) {
  // "pacat" is no call app and drops out; "firefox" and "us.zoom.CptHost" map to apps already
  // listed.
  EXPECT_EQ(calls_of({"pacat", "org.mozilla.firefox", "us.zoom.xos", "firefox", "us.zoom.CptHost"}),
            (std::vector<Call>{{"Firefox"}, {"Zoom"}}));
}

TEST(CallScan, LogsEachNewRecorderOnceAsReported) {
  testing::LogTail log;
  Recorders seen;
  std::vector<MicUser> streams{{"us.zoom.xos", "zoom"}, {"", "pacat"}, {"us.zoom.CptHost", ""}, {"", "pacat"}};
  // Captures the list by reference, so changing it below changes what the next pass finds.
  const MicScan scan = [&] { return streams; };

  // Logging goes by identifier, not by app: the two Zoom processes give one call but a line each,
  // and the repeated "pacat" only one.
  EXPECT_EQ(calls_now(scan, seen), (std::vector<Call>{{"Zoom"}}));
  EXPECT_EQ(calls_now(scan, seen), (std::vector<Call>{{"Zoom"}}));
  streams.clear();  // nothing records: the list empties, so the next start is logged again
  EXPECT_TRUE(calls_now(scan, seen).empty());
  streams = {{"", "pacat"}};
  EXPECT_TRUE(calls_now(scan, seen).empty());

  EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                "mic: us.zoom.xos started recording (Zoom)",
                                "mic: pacat started recording (not a call app)",
                                "mic: us.zoom.CptHost started recording (Zoom)",
                                "mic: pacat started recording (not a call app)",
                            }));
}

}  // namespace
}  // namespace pelimo::meetings
