/*
 * Asks the given scan for the recording streams, reduces them to distinct identifiers, logs the
 * ones that are new and returns the calls among them. The list of the previous scan is shared and
 * guarded by a mutex, so scans may run on different threads.
 */
#include "meetings/prompt/scan.h"

#include <algorithm>

#include <fmt/format.h>

#include "util/log.h"

namespace pelimo::meetings {

void Recorders::note(const std::vector<std::string>& identifiers) {
  std::lock_guard lock(mu_);
  for (const auto& id : identifiers) {
    if (std::find(previous_.begin(), previous_.end(), id) != previous_.end()) continue;
    if (auto name = call_app(id))
      log::write(fmt::format("mic: {} started recording ({})", id, *name));
    else
      log::write(fmt::format("mic: {} started recording (not a call app)", id));
  }
  // Replaces the whole list, so a program that stops for one scan and then records again is logged
  // again.
  previous_ = identifiers;
}

Recorders& recorders() {
  static Recorders list;
  return list;
}

std::vector<Call> calls_now(const MicScan& scan, Recorders& seen) {
  std::vector<std::string> identifiers;
  for (const auto& user : scan()) {
    auto id = identifier_of(user);
    // Two streams of one program are one recorder.
    if (!id.empty() && std::find(identifiers.begin(), identifiers.end(), id) == identifiers.end())
      identifiers.push_back(std::move(id));
  }
  // Gets the programs that are no call applications too, since those are logged as well.
  seen.note(identifiers);
  return calls_of(identifiers);
}

}  // namespace pelimo::meetings
