#pragma once
// What the detection loop remembers between passes, and the decisions of one
// pass, free of waiting and of the desktop: which calls were seen when, which
// calendar events were offered, the cached events and their last refresh.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "meetings/calendar/event.h"
#include "meetings/prompt/call_apps.h"
#include "meetings/prompt/prompt.h"
#include "util/clock.h"

namespace pelimo::meetings {

// A prompt a pass decided to show.
struct Offer {
  std::string kind;  // "detected" or "starting"
  std::optional<Call> call;
  std::optional<calendar::Event> event;
};

// Among the events that run now or start within 5 minutes, the one whose start
// is nearest to now; the first in the list on a tie.
std::optional<calendar::Event> current_event(const std::vector<calendar::Event>& events, std::int64_t now_ms);

class Detector {
 public:
  using Time = Clock::SteadyTime;

  // Refreshes the calls still capturing and forgets those unseen for 15 s.
  void see(const std::vector<Call>& calls, Time now);
  // While notes are recorded: every current call counts as seen and offered.
  void hold(const std::vector<Call>& calls, Time now);
  // Whether the prompt on screen is due to go: shown 45 s ago, or its call
  // gone or unseen for 10 s.
  bool withdraws(const Prompt& prompt, Time now) const;
  // Whether the calendar is to be read now (once a minute); a yes counts as
  // the attempt.
  bool refresh_due(Time now);
  void set_events(std::vector<calendar::Event> events) { events_ = std::move(events); }
  // The prompt to show, if any: a newly capturing call first, else an event
  // with others or a link that starts about now and was not offered yet.
  std::optional<Offer> choose(const std::vector<Call>& calls, Time now, std::int64_t now_ms);

  const std::vector<calendar::Event>& events() const { return events_; }

 private:
  std::map<std::string, Time> seen_;
  std::set<std::string> offered_;
  std::vector<calendar::Event> events_;
  std::optional<Time> last_refresh_;
};

}  // namespace pelimo::meetings
