/*
 * Thins out progress reports by time and sends the rest to the window, under one lock.
 */
#include "local/progress.h"

#include "platform/shell.h"
#include "util/json.h"

namespace pelimo::local {

ProgressReporter::ProgressReporter(platform::Shell& shell, Clock& clock, std::string model_id)
    : shell_(shell), clock_(clock), id_(std::move(model_id)), last_(clock.steady_now()) {}

void ProgressReporter::report(std::uint64_t done, std::uint64_t total) {
  std::lock_guard lock(mu_);
  const auto now = clock_.steady_now();
  // A dropped report leaves `last_` alone: after an event, one at 150 ms is dropped and one at 250
  // ms is sent.
  if (now - last_ < std::chrono::milliseconds(200) && done != total) return;
  last_ = now;
  json::Ordered payload = json::Ordered::object();
  payload["done"] = done;
  payload["id"] = id_;
  payload["total"] = total;
  shell_.emit("main", "model-progress", payload);
}

}  // namespace pelimo::local
