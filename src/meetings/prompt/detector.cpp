/*
 * Decides from the calls, events and times it is given whether a prompt should appear or go,
 * without reading a clock or showing anything itself. Calls are remembered by name with the time
 * they were last seen, and only a name not remembered is offered. Within a pass, the refresh of
 * known calls has to come before the choice of a new one. Event ids once offered are kept for the
 * detector's lifetime.
 */
#include "meetings/prompt/detector.h"

#include <cstdlib>

namespace pelimo::meetings {

namespace {

using namespace std::chrono_literals;

constexpr auto FORGET_AFTER = 15s;
// Shorter than the 15 s of forgetting: a call that pauses for 12 s loses its prompt but is still
// remembered, so its return brings no second one.
constexpr auto CALL_GONE_AFTER = 10s;
constexpr auto PROMPT_LIFETIME = 45s;
constexpr auto REFRESH_EVERY = 60s;
constexpr std::int64_t CURRENT_BEFORE_MS = 300'000;
constexpr std::int64_t STARTING_BEFORE_MS = 60'000;
constexpr std::int64_t STARTING_AFTER_MS = 90'000;

}  // namespace

std::optional<calendar::Event> current_event(const std::vector<calendar::Event>& events, std::int64_t now_ms) {
  const calendar::Event* best = nullptr;
  for (const auto& e : events) {
    if (!(e.start - CURRENT_BEFORE_MS <= now_ms && now_ms < e.end)) continue;
    // Strictly nearer, so the earlier entry wins a tie. The distance counts both ways: a meeting
    // begun 4 minutes ago loses to one starting in 3.
    if (!best || std::llabs(e.start - now_ms) < std::llabs(best->start - now_ms)) best = &e;
  }
  if (!best) return std::nullopt;
  return *best;
}

void Detector::see(const std::vector<Call>& calls, Time now) {
  // Unknown names are not added here; they must stay unknown until choose offers them.
  for (const auto& c : calls)
    if (auto it = seen_.find(c.name); it != seen_.end()) it->second = now;
  // After the refresh, so a call listed now survives even a long gap between passes.
  std::erase_if(seen_, [&](const auto& entry) { return now - entry.second >= FORGET_AFTER; });
}

void Detector::hold(const std::vector<Call>& calls, Time now) {
  for (const auto& c : calls) seen_[c.name] = now;
}

bool Detector::withdraws(const Prompt& prompt, Time now) const {
  if (now - prompt.shown >= PROMPT_LIFETIME) return true;
  // A prompt without a call has only its lifetime to end it.
  if (!prompt.call) return false;
  auto it = seen_.find(*prompt.call);
  return it == seen_.end() || now - it->second >= CALL_GONE_AFTER;
}

bool Detector::refresh_due(Time now) {
  if (last_refresh_ && now - *last_refresh_ < REFRESH_EVERY) return false;
  last_refresh_ = now;
  return true;
}

std::optional<Offer> Detector::choose(const std::vector<Call>& calls, Time now, std::int64_t now_ms) {
  auto current = current_event(events_, now_ms);
  for (const auto& c : calls) {
    if (seen_.count(c.name)) continue;
    seen_[c.name] = now;
    // Marks the event shown with the call, so it doesn't come back later as a "starting" prompt.
    if (current) offered_.insert(current->id);
    return Offer{"detected", c, current};
  }
  for (const auto& e : events_) {
    // Both ends count: an event at 10:00:00 qualifies from 9:59:00 to 10:01:30.
    if (!(e.start - STARTING_BEFORE_MS <= now_ms && now_ms <= e.start + STARTING_AFTER_MS)) continue;
    if (!e.join_url && e.attendees.empty()) continue;
    if (offered_.count(e.id)) continue;
    offered_.insert(e.id);
    return Offer{"starting", std::nullopt, e};
  }
  return std::nullopt;
}

}  // namespace pelimo::meetings
