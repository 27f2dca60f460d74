/*
 * Turns stored notes into the values that the tools return. A note list starts in load_all;
 * in_range and matches then decide whether a note counts, and summary, transcript and action_items
 * render the ones that do. No function here keeps state between calls, and matches and in_range
 * only read their arguments, so search_meetings can call them from several threads at once. A
 * note's id doubles as its start time in milliseconds, and both the date shown and the date bounds
 * rest on that.
 */
#include "mcp/meetings.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "mcp/dates.h"
#include "mcp/text.h"
#include "notes/folder.h"

namespace pelimo::mcp {

namespace {

constexpr std::size_t MAX_EXCERPTS = 3;
constexpr std::size_t EXCERPT_CHARS = 240;

// A member of the note's context when it is a text; else empty.
std::string context_text(const notes::Note& note, const char* key) {
  if (!note.context.is_object()) return {};
  auto it = note.context.find(key);
  return it != note.context.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Drops each pair of stars and keeps a lone one: "**Budget** 2*3" becomes "Budget 2*3", and "***a"
// becomes "*a".
std::string remove_bold(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '*' && i + 1 < s.size() && s[i + 1] == '*') {
      ++i;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

// The candidate line as an excerpt: no bold marks, no surrounding white
// space, no leading heading or bullet marks, at most 240 characters.
std::string excerpt(std::string_view candidate) {
  // `s` is a view into `plain`, so `plain` must stay a named local. Bold marks go first: the loop
  // below eats only leading stars and would leave the closing pair in the text.
  const std::string plain = remove_bold(candidate);
  std::string_view s = text::trim(plain);
  while (!s.empty() && (s.front() == ' ' || s.front() == '#' || s.front() == '*' || s.front() == '-')) {
    s.remove_prefix(1);
  }
  return std::string(text::take_chars(s, EXCERPT_CHARS));
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

std::vector<notes::Note> load_all(const std::filesystem::path& folder) {
  auto all = notes::read_all(folder);
  std::erase_if(all, [](const notes::Note& n) { return n.lines.empty() && n.notes.empty(); });
  return all;
}

json::Value summary(const notes::Note& note) {
  json::Value s = json::Value::object();
  s["attendees"] = context_text(note, "attendees");
  // An id above the signed range would turn negative in the cast, so it gets an empty date
  // instead.
  s["date"] = note.id <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                  ? date(static_cast<std::int64_t>(note.id))
                  : std::string();
  s["id"] = std::to_string(note.id);
  s["kind"] = note.kind;
  // Halves round up: 90 seconds give 2 minutes, 29 seconds give 0.
  s["minutes"] = std::round(static_cast<double>(note.seconds) / 60.0);
  s["title"] = note.title;
  return s;
}

// An empty list inside the optional is still a match: the word may stand only in the title,
// attendees or typed text, which give no excerpts. Callers must rule out empty `words` first,
// since front() is read below.
std::optional<std::vector<std::string>> matches(const notes::Note& note, const std::vector<std::string>& words) {
  std::string said;
  for (std::size_t i = 0; i < note.lines.size(); ++i) {
    // Words hold no white space, so the joining space keeps a word from matching across two
    // transcript lines.
    if (i) said += ' ';
    said += note.lines[i].text;
  }
  const std::string haystack = text::lower(note.title + '\n' + context_text(note, "attendees") + '\n' +
                                           note.notes + '\n' + context_text(note, "typed") + '\n' + said);
  for (const auto& w : words) {
    // Words match as plain substrings, so "art" is also found in "party".
    if (haystack.find(w) == std::string::npos) return std::nullopt;
  }

  std::vector<std::string> excerpts;
  auto consider = [&](std::string_view candidate) {
    if (excerpts.size() >= MAX_EXCERPTS) return;
    if (text::lower(candidate).find(words.front()) == std::string::npos) return;
    std::string e = excerpt(candidate);
    // Compared after clean-up, so "- Budget" and "**Budget**" yield one excerpt.
    if (e.empty() || std::find(excerpts.begin(), excerpts.end(), e) != excerpts.end()) return;
    excerpts.push_back(std::move(e));
  };
  // Written notes come first and may use up all the places before the transcript is looked at.
  for (auto line : text::lines(note.notes)) consider(line);
  for (const auto& line : note.lines) consider(line.text);
  return excerpts;
}

std::optional<std::int64_t> date_arg(const json::Value& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return parse_date(it->get_ref<const std::string&>());
}

bool in_range(const notes::Note& note, const json::Value& args) {
  // Compared in 128 bits: ids are unsigned, bounds may lie before 1970.
  const auto id = static_cast<__int128>(note.id);
  if (auto since = date_arg(args, "since"); since && id < *since) return false;
  // Widening before the addition keeps a very late date from overflowing. A bound that is missing
  // or not a text does not restrict anything.
  if (auto until = date_arg(args, "until"); until && id > static_cast<__int128>(*until) + notes::DAY_MS) return false;
  return true;
}

std::string transcript(const std::vector<notes::Line>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& l = lines[i];
    if (i) out += '\n';
    // "me" wins over a speaker number. The number is tested for presence, not value, so 0 gives
    // "Speaker 0".
    std::string who = l.who == "me"    ? std::string("Me")
                      : l.speaker      ? fmt::format("Speaker {}", *l.speaker)
                                       : std::string("Them");
    // Minutes do not roll over into hours: 3,725,000 ms is shown as [62:05].
    out += fmt::format("[{:02}:{:02}] {}: {}", l.at / 60'000, (l.at / 1'000) % 60, who, l.text);
  }
  return out;
}

std::vector<std::string> action_items(const notes::Note& note) {
  static constexpr std::string_view SECTION_WORDS[] = {"next step", "action item", "follow-up", "to-do"};
  std::vector<std::string> items;
  bool in_section = false;
  for (auto raw : text::lines(note.notes)) {
    const std::string_view line = text::trim(raw);
    // Each level-two heading opens or closes the section. "### " does not match this prefix, so a
    // sub-heading leaves the section as it is.
    if (starts_with(line, "## ")) {
      const std::string heading = text::lower(line.substr(3));
      in_section = std::any_of(std::begin(SECTION_WORDS), std::end(SECTION_WORDS),
                               [&](std::string_view w) { return heading.find(w) != std::string::npos; });
      continue;
    }
    // The line is already trimmed, so indented bullets count too, while an empty bullet has shrunk
    // to "-" and is skipped.
    if (in_section && (starts_with(line, "- ") || starts_with(line, "* "))) items.emplace_back(line.substr(2));
  }
  return items;
}

}  // namespace pelimo::mcp
