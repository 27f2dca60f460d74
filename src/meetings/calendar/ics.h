#pragma once
// The iCalendar reader for CalDAV answers. It reads only what an upcoming
// event needs, and takes every date-time as UTC: the calendar query asks the
// server to expand recurring events with their times in UTC.
#include <string>
#include <string_view>
#include <vector>

#include "meetings/calendar/event.h"

namespace pelimo::calendar {

// The events of the text (provider "icloud"), in the order their END:VEVENT
// lines appear. Events without a readable start, starting at or before the
// epoch, or declined by the account (compared without ASCII case) are left
// out; the account is never listed among the attendees. Never fails.
std::vector<Event> ics_events(std::string_view text, std::string_view account_email);

}  // namespace pelimo::calendar
