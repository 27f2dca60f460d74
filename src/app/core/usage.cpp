/*
 * Counts dictation and note time in lifetime totals and per-day figures, hands the changes out as
 * reports, and converts the figures to and from JSON. Recording puts the day's key in unsent and
 * then trims the day map to its limit. take_report empties unsent and sets reported before
 * delivery is known, so a failed report has to come back through report_failed or its days are not
 * offered again until they change.
 */
#include "app/core/usage.h"

#include <algorithm>
#include <iterator>

#include "app/core/read_fields.h"

namespace pelimo::settings {

std::optional<std::uint64_t> Usage::record(std::string_view day, std::string_view kind, std::uint64_t count,
                                           double secs, std::uint32_t hour, bool command) {
  // Taken before the addition, because the milestone test needs the total on both sides of it.
  const std::uint64_t before = words;
  dictations += 1;
  words += count;
  audio_seconds += secs;
  unsent.emplace(day);

  DayStats& d = daily[std::string(day)];
  d.words += count;
  d.dictations += 1;
  d.seconds += secs;
  d.kinds[std::string(kind)] += count;
  // Hour 3 also satisfies the second test, so the night test has to come first. 23 and 3 count as
  // night, 7 as early, 8 as neither.
  if (hour < 5 || hour >= 22) {
    d.night += count;
  } else if (hour <= 7) {
    d.early += count;
  }
  if (command) d.commands += 1;
  // Trimming may erase the very day just written, if the map was full and that day is the
  // earliest, so d must not be used after this call.
  trim();

  std::optional<std::uint64_t> crossed;
  // The table ascends, so the last match is the largest. Going from 900 to 5100 words passes 1000
  // and 5000 and answers 5000; landing exactly on 1000 counts, and starting from 1000 does not
  // count it again.
  for (auto m : WORD_MILESTONES)
    if (before < m && m <= words) crossed = m;
  return crossed;
}

void Usage::add_note_seconds(std::string_view day, std::string_view note_kind, std::uint64_t secs) {
  // Leaving here keeps an empty note from creating a day or marking one as changed.
  if (secs == 0) return;
  unsent.emplace(day);
  DayStats& d = daily[std::string(day)];
  if (note_kind == "thinking") {
    d.thinking_seconds += static_cast<double>(secs);
  } else {
    d.meeting_seconds += static_cast<double>(secs);
  }
  trim();
}

void Usage::trim() {
  // Year-month-day keys sort as text in date order, so begin() is the earliest day. unsent is
  // cleared first because the key belongs to the entry that daily.erase destroys.
  while (daily.size() > USAGE_DAYS_KEPT) {
    auto earliest = daily.begin();
    unsent.erase(earliest->first);
    daily.erase(earliest);
  }
}

std::optional<UsageReport> Usage::take_report() {
  // The first report goes out even when nothing is unsent.
  if (reported && unsent.empty()) return std::nullopt;
  UsageReport r;
  if (reported) {
    // Days are copied with their whole figures, not the difference: 300 words reported and 200
    // added later gives 500. A key without a day entry is skipped.
    for (const auto& day : unsent) {
      auto it = daily.find(day);
      if (it != daily.end()) r.days.emplace(*it);
    }
  } else {
    r.days = daily;
    r.full = true;
  }
  r.words = words;
  r.dictations = dictations;
  r.seconds = audio_seconds;
  unsent.clear();
  reported = true;
  return r;
}

void Usage::report_failed(const UsageReport& report) {
  // A lost full report must be followed by another full one, as later reports carry changed days
  // only.
  if (report.full) reported = false;
  for (const auto& [day, stats] : report.days) unsent.insert(day);
}

namespace {

// The file and event form (declared key order) and the untyped form
// (ascending key order) hold the same members.
template <class J>
J day_json(const DayStats& d) {
  J o;
  o["words"] = d.words;
  o["dictations"] = d.dictations;
  o["seconds"] = d.seconds;
  // Set before the loop so that a day without kinds still writes an empty object.
  o["kinds"] = J::object();
  for (const auto& [k, n] : d.kinds) o["kinds"][k] = n;
  o["night"] = d.night;
  o["early"] = d.early;
  o["commands"] = d.commands;
  o["meeting_seconds"] = d.meeting_seconds;
  o["thinking_seconds"] = d.thinking_seconds;
  return o;
}

template <class J>
J usage_json(const Usage& u) {
  J o;
  o["dictations"] = u.dictations;
  o["words"] = u.words;
  o["audio_seconds"] = u.audio_seconds;
  o["transcribe_cost"] = u.transcribe_cost;
  o["cleanup_cost"] = u.cleanup_cost;
  o["daily"] = J::object();
  for (const auto& [day, d] : u.daily) o["daily"][day] = day_json<J>(d);
  o["unsent"] = J::array();
  for (const auto& day : u.unsent) o["unsent"].push_back(day);
  o["reported"] = u.reported;
  return o;
}

}  // namespace

json::Ordered to_json(const DayStats& d) { return day_json<json::Ordered>(d); }
json::Value to_value(const DayStats& d) { return day_json<json::Value>(d); }
json::Ordered to_json(const Usage& u) { return usage_json<json::Ordered>(u); }
json::Value to_value(const Usage& u) { return usage_json<json::Value>(u); }

namespace {

using detail::take;

template <class T, class Reader>
Result<std::map<std::string, T>> read_map(const json::Value& v, Reader reader) {
  if (!v.is_object()) return json::invalid_type(v, "a map");
  std::map<std::string, T> out;
  for (const auto& [key, value] : v.items()) {
    // The first value that fails abandons the whole map, so one bad day makes read_usage fail.
    auto r = reader(value);
    if (!r) return r.error();
    out.emplace(key, std::move(*r));
  }
  return out;
}

}  // namespace

Result<DayStats> read_day_stats(const json::Value& v) {
  auto opened = json::Record::open(v, "DayStats",
                                   {"words", "dictations", "seconds", "kinds", "night", "early",
                                    "commands", "meeting_seconds", "thinking_seconds"});
  if (!opened) return opened.error();
  const json::Record& rec = *opened;
  DayStats d;
  // Every take runs before the loop looks at a result; the error returned is the first in this
  // order.
  for (auto r : {take(rec, "words", d.words), take(rec, "dictations", d.dictations),
                 take(rec, "seconds", d.seconds), take(rec, "night", d.night), take(rec, "early", d.early),
                 take(rec, "commands", d.commands), take(rec, "meeting_seconds", d.meeting_seconds),
                 take(rec, "thinking_seconds", d.thinking_seconds)}) {
    if (!r) return r.error();
  }
  if (const json::Value* kinds = rec.find("kinds")) {
    auto m = read_map<std::uint64_t>(*kinds, [](const json::Value& x) { return json::as<std::uint64_t>(x); });
    if (!m) return m.error();
    d.kinds = std::move(*m);
  }
  return d;
}

Result<Usage> read_usage(const json::Value& v) {
  auto opened = json::Record::open(v, "Usage",
                                   {"dictations", "words", "audio_seconds", "transcribe_cost",
                                    "cleanup_cost", "daily", "unsent", "reported"});
  if (!opened) return opened.error();
  const json::Record& rec = *opened;
  Usage u;
  for (auto r : {take(rec, "dictations", u.dictations), take(rec, "words", u.words),
                 take(rec, "audio_seconds", u.audio_seconds), take(rec, "transcribe_cost", u.transcribe_cost),
                 take(rec, "cleanup_cost", u.cleanup_cost), take(rec, "reported", u.reported)}) {
    if (!r) return r.error();
  }
  if (const json::Value* daily = rec.find("daily")) {
    auto m = read_map<DayStats>(*daily, read_day_stats);
    if (!m) return m.error();
    u.daily = std::move(*m);
  }
  if (const json::Value* unsent = rec.find("unsent")) {
    auto days = json::as<std::vector<std::string>>(*unsent);
    if (!days) return days.error();
    // The set sorts the days and folds duplicates; they are not matched against daily.
    u.unsent = {std::make_move_iterator(days->begin()), std::make_move_iterator(days->end())};
  }
  return u;
}

}  // namespace pelimo::settings
