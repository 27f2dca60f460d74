/*
 * Works on XML purely as text, in two independent passes. The first hops from '<' to '>' and
 * copies out what lies between an opening tag and its closing tag; the second runs a fixed series
 * of replacements. Neither reports an error.
 */
#include "meetings/calendar/caldav_xml.h"

#include "util/unicode.h"

namespace pelimo::calendar {

std::vector<std::string> elements(std::string_view xml, std::string_view local_name) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (;;) {
    const auto lt = xml.find('<', pos);
    if (lt == std::string_view::npos) break;
    const auto gt = xml.find('>', lt + 1);
    if (gt == std::string_view::npos) break;
    const std::string_view tag = xml.substr(lt + 1, gt - lt - 1);
    const auto words = text::split_white_space(tag);
    const std::string_view written = words.empty() ? std::string_view() : words.front();
    // For "<d:href>" the written name is "d:href" and the local name "href"; the closing tag
    // looked for is then "</d:href>".
    const auto colon = written.rfind(':');
    const std::string_view local = colon == std::string_view::npos ? written : written.substr(colon + 1);
    // Set before the tests so that a skipped tag resumes just inside itself, which is how nested
    // elements are reached.
    pos = gt + 1;
    if (local != local_name || tag.starts_with('/') || tag.ends_with('/')) continue;
    const std::string closing = "</" + std::string(written) + ">";
    const auto end = xml.find(closing, gt + 1);
    if (end == std::string_view::npos) continue;
    out.emplace_back(xml.substr(gt + 1, end - gt - 1));
    pos = end + closing.size();
  }
  return out;
}

std::string unescape(std::string_view s) {
  std::string out(s);
  // The ampersand goes last so its result is not decoded again: "&amp;lt;" ends as "&lt;", not as
  // "<".
  for (const auto& [from, to] : {std::pair<std::string_view, std::string_view>{"&lt;", "<"},
                                 {"&gt;", ">"},
                                 {"&quot;", "\""},
                                 {"&apos;", "'"},
                                 {"&#13;", "\r"},
                                 {"&amp;", "&"}})
    out = text::replace_all(out, from, to);
  return out;
}

}  // namespace pelimo::calendar
