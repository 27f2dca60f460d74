/*
 * Converts history items to and from JSON and keeps the list within its age and count limits.
 * Adding, removing and pruning change only the list they are given and leave saving to the caller.
 * The start-up path is the exception: it loads from the store, prunes, and writes back what
 * changed.
 */
#include "app/core/history.h"

#include <algorithm>

#include "app/core/settings.h"
#include "app/core/store.h"

namespace pelimo::settings {

namespace {

constexpr std::int64_t kHourMs = 3'600'000;

// The file and event form (declared key order) and the untyped form
// (ascending key order) hold the same members.
template <class J>
J item_json(const HistoryItem& item) {
  J o;
  o["at"] = item.at;
  o["app"] = item.app;
  o["text"] = item.text;
  o["raw"] = item.raw;
  o["kind"] = item.kind;
  o["words"] = item.words;
  o["cost"] = item.cost;
  return o;
}

template <class J>
J list_json(const History& items) {
  J a = J::array();
  for (const auto& item : items) a.push_back(item_json<J>(item));
  return a;
}

}  // namespace

json::Ordered to_json(const HistoryItem& item) { return item_json<json::Ordered>(item); }
json::Value to_value(const HistoryItem& item) { return item_json<json::Value>(item); }
json::Ordered to_json(const History& items) { return list_json<json::Ordered>(items); }
json::Value to_value(const History& items) { return list_json<json::Value>(items); }

// Only raw and kind may be absent and then become empty strings; a failure in any other member
// rejects the item.
Result<HistoryItem> read_history_item(const json::Value& v) {
  auto rec = json::Record::open(v, "HistoryItem", {"at", "app", "text", "raw", "kind", "words", "cost"});
  if (!rec) return rec.error();
  auto at = rec->required<std::uint64_t>("at");
  if (!at) return at.error();
  auto app = rec->required<std::string>("app");
  if (!app) return app.error();
  auto text = rec->required<std::string>("text");
  if (!text) return text.error();
  auto raw = rec->optional<std::string>("raw", "");
  if (!raw) return raw.error();
  auto kind = rec->optional<std::string>("kind", "");
  if (!kind) return kind.error();
  auto words = rec->required<std::uint64_t>("words");
  if (!words) return words.error();
  auto cost = rec->required<double>("cost");
  if (!cost) return cost.error();
  // The values go in by position, so their order must match the one HistoryItem declares.
  return HistoryItem{*at, std::move(*app), std::move(*text), std::move(*raw), std::move(*kind), *words, *cost};
}

Result<History> read_history(const json::Value& v) {
  if (!v.is_array()) return json::invalid_type(v, "a sequence");
  History out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto r = read_history_item(item);
    // One unreadable item fails the whole list; no partial history is returned.
    if (!r) return r.error();
    out.push_back(std::move(*r));
  }
  return out;
}

void prune_history(History& items, std::uint32_t history_hours, std::int64_t now_ms) {
  const std::int64_t now = std::max<std::int64_t>(now_ms, 0);
  // A setting of 0 counts as 1 hour and one of 100 as 24.
  const std::int64_t hours = std::clamp<std::int64_t>(history_hours, 1, 24);
  // With now at 10,000,000 and 1 hour the cutoff is 6,400,000, and an item at exactly that time
  // stays. The floor of 0 matters for early clocks: a negative cutoff would turn into a huge
  // number in the unsigned comparison below and erase everything.
  const std::int64_t cutoff = std::max<std::int64_t>(now - hours * kHourMs, 0);
  std::erase_if(items, [cutoff](const HistoryItem& item) {
    return item.at < static_cast<std::uint64_t>(cutoff);
  });
}

void prune_history(History& items, std::uint32_t history_hours, const Clock& clock) {
  prune_history(items, history_hours, clock.unix_ms());
}

void remove_history_at(History& items, std::uint64_t at) {
  // Items are identified by their time alone, so several sharing it go together.
  std::erase_if(items, [at](const HistoryItem& item) { return item.at == at; });
}

void add_history_item(History& items, HistoryItem item, std::uint32_t history_hours, const Clock& clock) {
  items.insert(items.begin(), std::move(item));
  // New items enter at the front, so the cut falls on those added earliest.
  if (items.size() > HISTORY_LIMIT) items.resize(HISTORY_LIMIT);
  prune_history(items, history_hours, clock);
}

History startup_history(const Store& store, const Settings& settings, const Clock& clock) {
  // Privacy mode also overwrites the stored history with an empty list, so items saved earlier do
  // not come back when it is turned off.
  if (settings.privacy) {
    (void)store.save_history({});
    return {};
  }
  History items = store.history();
  const auto before = items.size();
  prune_history(items, settings.history_hours, clock);
  // Pruning only removes, so an equal count means an unchanged list and the write can be skipped.
  if (items.size() != before) (void)store.save_history(items);
  return items;
}

}  // namespace pelimo::settings
