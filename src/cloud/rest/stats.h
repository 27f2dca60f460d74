#pragma once
// Reporting the usage statistics to the service. A report that does not get
// through is given back, so its days go out with a later one.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/core/usage.h"
#include "util/json.h"

namespace pelimo::app {
struct AppState;
}

namespace pelimo::cloud {

// The body of "/me/stats": {"days", "device", "full", "totals"}.
json::Value stats_body(const settings::UsageReport& report, const std::string& device);

// Takes a report and sends it; does nothing while signed out or when nothing
// is to be reported. Never fails: a failed report is given back, a
// delivered one is saved.
boost::asio::awaitable<void> report_stats(app::AppState& state);

}  // namespace pelimo::cloud
