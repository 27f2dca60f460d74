#include "meetings/calendar/join_links.h"

#include <gtest/gtest.h>

namespace pelimo::calendar {
namespace {

TEST(IsJoinUrl, RecognisesTheFourServicesByHostAndPath) {
  struct Case {
    const char* address;
    bool join;
  };
  const Case cases[] = {
      {"https://zoom.us/j/123456789?pwd=abc", true},
      {"https://acme.zoom.us/j/1", true},
      {"https://us02web.zoom.us/j/1", true},
      {"https://zoom.us/my/room", false},
      {"https://zoom.us/", false},
      {"https://teams.microsoft.com/l/meetup-join/19%3ameeting", true},
      {"https://eu.teams.microsoft.com/l/meetup-join/x", true},
      {"https://teams.microsoft.com/l/channel/x", false},
      {"https://meet.google.com/abc-defg-hij", true},
      {"https://meet.google.com/", false},
      {"https://meet.google.com", false},
      {"https://x.meet.google.com/abc", false},
      {"https://webex.com/", true},
      {"https://acme.webex.com/meet/someone", true},
      {"http://zoom.us/j/1", false},
      {"HTTPS://ZOOM.US/j/1", true},
      {"https://Acme.Zoom.Us/j/1", true},
      {"https://evilzoom.us/j/1", false},
      {"https://notwebex.com/x", false},
      {"https://zoom.us.evil.example/j/1", false},
      // A backslash ends the authority as browsers read it: the host is evil.example.
      {"https://evil.example\\@zoom.us/j/1", false},
      {"https://evil.example/@zoom.us/j/1", false},
      {"https://user@zoom.us/j/1", true},
      {"https://z%6Fom.us/j/1", true},
      {"https://zoom.us./j/1", false},
      {"https://ｚｏｏｍ.us/j/1", true},
      {"https://zoom.us:8443/j/1", true},
      {"https://zoom.us/J/1", false},
      {"https://zoom.us/j/../x", false},
      {"zoom.us/j/1", false},
      {"", false},
      {"https://[::1]/j/1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_join_url(c.address), c.join) << c.address;
}

TEST(FindJoinUrl, TakesTheFirstLinkWordWithoutTrailingPunctuation) {
  struct Case {
    const char* text;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {"Join: https://zoom.us/j/1.", "https://zoom.us/j/1"},
      {"<https://zoom.us/j/2>.", "https://zoom.us/j/2"},
      {"(https://zoom.us/j/3)", std::nullopt},
      {"see https://zoom.us/j/4);,.", "https://zoom.us/j/4"},
      {"<a href=\"https://meet.google.com/abc-defg-hij\">join</a>", "https://meet.google.com/abc-defg-hij"},
      {"'https://acme.webex.com/x'", "https://acme.webex.com/x"},
      {"https://example.com/a https://zoom.us/j/5 https://zoom.us/j/6", "https://zoom.us/j/5"},
      {"line\u2028https://zoom.us/j/7\u00a0end", "https://zoom.us/j/7"},
      {"https://evil.example\\@zoom.us/j/1", std::nullopt},
      {"no links here", std::nullopt},
      {"", std::nullopt},
      {"  ,,, ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_join_url(c.text), c.found) << c.text;
}

}  // namespace
}  // namespace pelimo::calendar
