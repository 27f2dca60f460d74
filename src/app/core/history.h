#pragma once
// The dictation history: recent deliveries, newest first, at most 100 items.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "util/clock.h"
#include "util/error.h"
#include "util/json.h"

namespace pelimo::settings {

class Store;
struct Settings;

inline constexpr std::size_t HISTORY_LIMIT = 100;

struct HistoryItem {
  std::uint64_t at = 0;  // Unix milliseconds when recorded; identifies the item
  std::string app;       // the application that received the text
  std::string text;      // the text delivered
  std::string raw;       // the text as heard
  std::string kind;      // the kind of delivery; "command" marks a Command Mode edit
  std::uint64_t words = 0;
  double cost = 0;  // dollars, transcription and clean-up together

  bool operator==(const HistoryItem&) const = default;
};

using History = std::vector<HistoryItem>;

// Keys in the order "at", "app", "text", "raw", "kind", "words", "cost".
json::Ordered to_json(const HistoryItem& item);
json::Value to_value(const HistoryItem& item);
json::Ordered to_json(const History& items);
json::Value to_value(const History& items);
// "raw" and "kind" may be missing; every other key is required.
Result<HistoryItem> read_history_item(const json::Value& v);
// One bad item fails the whole list.
Result<History> read_history(const json::Value& v);

// The retention filter: removes every item older than `history_hours` (held
// to 1..24) before now; an item exactly at the cut-off stays.
void prune_history(History& items, std::uint32_t history_hours, const Clock& clock);
// The same with the current time given in Unix milliseconds.
void prune_history(History& items, std::uint32_t history_hours, std::int64_t now_ms);

// Removes every item whose "at" equals `at`; the rest keep their order.
void remove_history_at(History& items, std::uint64_t at);

// Puts a new delivery at the front, cuts the list to its first 100 items and
// then applies the retention filter, in that order.
void add_history_item(History& items, HistoryItem item, std::uint32_t history_hours,
                      const Clock& clock);

// The history the program starts with. With `privacy` on: empty, and the
// file is rewritten empty at once. Otherwise the stored list after the
// retention filter, saved again only when the filter removed an item. Save
// failures are ignored.
History startup_history(const Store& store, const Settings& settings, const Clock& clock);

}  // namespace pelimo::settings
