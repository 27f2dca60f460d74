/*
 * Covers the two text helpers for CalDAV answers: one scans for elements by name and hands back
 * their raw contents, the other decodes entities in such a text. The scan leaves entities as they
 * are, so decoding is a separate, later step.
 */
#include "meetings/calendar/caldav_xml.h"

#include <gtest/gtest.h>

namespace pelimo::calendar {
namespace {

using Texts = std::vector<std::string>;

// The prefix doesn't matter for a match, so `cal:calendar-data` and the unprefixed form are both
// found. The self-closed element in the second response adds no entry, not even an empty one.
TEST(Elements, FindsContentsByLocalNameWithTheOpeningTagsPrefix) {
  const std::string answer =
      "<d:multistatus xmlns:d=\"DAV:\" xmlns:cal=\"urn:ietf:params:xml:ns:caldav\">"
      "<d:response><d:href>/1/</d:href><d:propstat><d:prop>"
      "<cal:calendar-data>BEGIN:VCALENDAR&#13;\nA&amp;B</cal:calendar-data>"
      "</d:prop></d:propstat></d:response>"
      "<d:response><d:href>/2/</d:href><cal:calendar-data/></d:response>"
      "<d:response><calendar-data xmlns=\"urn:ietf:params:xml:ns:caldav\">second</calendar-data></d:response>"
      "</d:multistatus>";
  EXPECT_EQ(elements(answer, "calendar-data"), (Texts{"BEGIN:VCALENDAR&#13;\nA&amp;B", "second"}));
  EXPECT_EQ(elements(answer, "href"), (Texts{"/1/", "/2/"}));
  EXPECT_EQ(elements(answer, "response").size(), 3u);
  EXPECT_EQ(elements(answer, "missing"), Texts{});
}

// After the unclosed `a:x` the scan resumes just behind its opening tag, which is why the element
// inside it is still found.
TEST(Elements, SkipsAnOpeningTagWithoutItsClosingTextAndGoesOn) {
  EXPECT_EQ(elements("<a:x>open<b:x>inner</b:x>", "x"), (Texts{"inner"}));
  // The closing tag must repeat the opening prefix.
  EXPECT_EQ(elements("<a:x>one</b:x><x>two</x>", "x"), (Texts{"two"}));
  // Nested markup stays in the result; the scan goes on after the closing text.
  EXPECT_EQ(elements("<x><y>1</y></x><y>2</y>", "x"), (Texts{"<y>1</y>"}));
  // Cut-off or malformed markup gives an empty list.
  EXPECT_EQ(elements("<x>a</x", "x"), Texts{});
  EXPECT_EQ(elements("<<>>", "x"), Texts{});
  EXPECT_EQ(elements("<x\n attr=\"1\">v</x>", "x"), (Texts{"v"}));
}

// Decoding the ampersand first would turn `&amp;lt;` into `&lt;` and then into `<`, one level too
// many. Entities outside the known set stay as written.
TEST(Unescape, DecodesTheFiveEntitiesAndAmpersandLast) {
  EXPECT_EQ(unescape("&lt;a&gt; &quot;b&quot; &apos;c&apos;&#13;"), "<a> \"b\" 'c'\r");
  EXPECT_EQ(unescape("&amp;lt;"), "&lt;");
  EXPECT_EQ(unescape("&#10;&nbsp;&amp;"), "&#10;&nbsp;&");
}

}  // namespace
}  // namespace pelimo::calendar
