/*
 * Takes the pending usage report out of the shared state, posts it and then settles it: a failure
 * hands the same report back, a success saves the usage. The session is checked first, so nothing
 * is taken while signed out.
 */
#include "cloud/rest/stats.h"

#include "app/core/keychain.h"
#include "app/core/state.h"
#include "cloud/rest/device.h"
#include "cloud/rest/request.h"

namespace pelimo::cloud {

json::Value stats_body(const settings::UsageReport& report, const std::string& device) {
  json::Value days = json::Value::object();
  for (const auto& [day, stats] : report.days) days[day] = settings::to_value(stats);
  return {{"days", std::move(days)},
          {"device", device},
          {"full", report.full},
          {"totals", {{"dictations", report.dictations}, {"seconds", report.seconds}, {"words", report.words}}}};
}

boost::asio::awaitable<void> report_stats(app::AppState& state) {
  if (!settings::get_key("session")) co_return;
  std::optional<settings::UsageReport> report = state.usage.with([](settings::Usage& u) { return u.take_report(); });
  if (!report) co_return;
  // The report stays in this coroutine while the request is awaited, because the failure branch
  // needs it unchanged.
  auto sent = co_await request(*state.client, Method::Post, "/me/stats", stats_body(*report, device_id()));
  if (!sent) {
    state.usage.with([&](settings::Usage& u) { u.report_failed(*report); });
    co_return;
  }
  state.usage.with([&](settings::Usage& u) { (void)state.store.save_usage(u); });
}

}  // namespace pelimo::cloud
