#pragma once
// The detection loop: once a second it looks for a call application that
// began capturing the microphone and for a calendar event about to start, and
// shows the meeting prompt in the pill; it withdraws the prompt when its call
// ends, after 45 s, when detection is switched off or notes are recorded.
#include <chrono>
#include <functional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/app.h"
#include "meetings/calendar/event.h"
#include "meetings/prompt/detector.h"
#include "meetings/prompt/scan.h"

namespace pelimo::meetings {

// What a pass reads of the rest of the program; tests script them.
struct Ports {
  std::function<bool()> detect;  // the meeting_detect setting
  std::function<boost::asio::awaitable<std::vector<Call>>()> calls;
  std::function<bool()> recording;  // a live notes session runs
  std::function<boost::asio::awaitable<bool>()> calendar_connected;
  std::function<boost::asio::awaitable<std::vector<calendar::Event>>()> upcoming;
  std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)> sleep;
};

// The program's own: the settings, the scan on the blocking pool, the live
// session's slot, the keychain and the calendars through the shared client.
Ports real_ports(app::App& app, MicScan scan);

// One pass over the remembered state; the clock is the application's.
boost::asio::awaitable<void> pass(app::App& app, Detector& detector, const Ports& ports);

// Sleeps a second and runs a pass, for ever.
boost::asio::awaitable<void> start(app::App& app, Ports ports);

}  // namespace pelimo::meetings
