/*
 * Decides whether an address is a meeting link and finds the first such link in free text. The
 * search cuts the text into words at white space, quotes and angle brackets, and puts each word
 * through the same test that is used for a single address.
 */
#include "meetings/calendar/join_links.h"

#include "util/unicode.h"
#include "util/url.h"

namespace pelimo::calendar {

namespace {

// The domain itself or a subdomain of it (a dot before the domain's letters).
bool on_domain(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  // "us02.zoom.us" passes because a dot precedes the domain; "notzoom.us" fails because a 't'
  // does.
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

bool separator(char32_t cp) { return text::is_white_space(cp) || cp == '"' || cp == '\'' || cp == '<' || cp == '>'; }

}  // namespace

bool is_join_url(std::string_view address) {
  const auto u = url::parse(address);
  if (!u || u->scheme() != "https") return false;
  const std::string host = text::ascii_lower(u->host().value_or(""));
  const std::string path = u->path();
  if (on_domain(host, ZOOM_DOMAIN) && path.starts_with("/j/")) return true;
  if (on_domain(host, TEAMS_DOMAIN) && path.starts_with("/l/meetup-join")) return true;
  // Meet must match its host exactly and have more than the bare "/" as path; Webex, below,
  // accepts any path on its domain.
  if (host == MEET_HOST && path.size() > 1) return true;
  return on_domain(host, WEBEX_DOMAIN);
}

std::optional<std::string> find_join_url(std::string_view input) {
  std::size_t i = 0, word_start = 0;
  auto try_word = [&](std::size_t end) -> std::optional<std::string> {
    std::string_view word = input.substr(word_start, end - word_start);
    while (!word.empty() && std::string_view(",.);").find(word.back()) != std::string_view::npos) word.remove_suffix(1);
    if (!word.empty() && is_join_url(word)) return std::string(word);
    return std::nullopt;
  };
  while (i < input.size()) {
    // Steps by whole code points, since a separator may take several bytes in UTF-8.
    const auto d = text::decode(input, i);
    if (separator(d.cp)) {
      if (auto found = try_word(i)) return found;
      word_start = i + d.len;
    }
    i += d.len;
  }
  // The last word has no separator after it and is tested here.
  return try_word(input.size());
}

}  // namespace pelimo::calendar
