#pragma once
// The call applications: which recording programs count as a call, and the
// name the meeting prompt shows for each.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mic_users.h"

namespace pelimo::meetings {

// One call application currently capturing the microphone.
struct Call {
  std::string name;  // the table's name ("Zoom"); also what the prompt shows
  bool operator==(const Call&) const = default;
};

// The name of the call application an identifier (an application id or an
// executable name) belongs to; none when it is no call application.
std::optional<std::string> call_app(std::string_view identifier);

// The identifier a recording stream is known by: whichever of its
// application id and executable name belongs to a call application (the id
// first), else the id, else the executable name.
std::string identifier_of(const platform::audio::MicUser& user);

// One call per call application, in the order of the first identifier that
// names it; identifiers of no call application are left out.
std::vector<Call> calls_of(const std::vector<std::string>& identifiers);

}  // namespace pelimo::meetings
