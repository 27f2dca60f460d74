/*
 * Runs the update cycle as one endless coroutine and answers the install command, with the Pending
 * slot as the link between the two. A check asks for an offer, downloads it, then either installs
 * it or leaves it in the slot, where install() later takes it. The slot has its own mutex because
 * both sides may reach it from different threads. The check sends its slow steps to the blocking
 * pool, while install() does them on its caller's thread.
 */
#include "update/updater.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include "platform/shell.h"
#include "util/async.h"

namespace pelimo::update {

std::optional<std::string> Pending::version() const {
  std::lock_guard lock(mu_);
  if (!staged_) return std::nullopt;
  return staged_->first.version;
}

void Pending::store(Update update, Bytes package) {
  std::lock_guard lock(mu_);
  staged_.emplace(std::move(update), std::move(package));
}

std::optional<std::pair<Update, Bytes>> Pending::take() {
  std::lock_guard lock(mu_);
  auto out = std::move(staged_);
  // A moved-from optional still counts as holding a value, so without the reset version() would go
  // on reporting an update whose contents are gone.
  staged_.reset();
  return out;
}

// The detached coroutine keeps using this object, so the Updater must outlive it.
void Updater::start(bool at_login) {
  boost::asio::co_spawn(app_.runtime, run(at_login), boost::asio::detached);
}

boost::asio::awaitable<void> Updater::run(bool at_login) {
  co_await hooks_.sleep(kFirstWait);
  bool first_cycle = true;
  for (;;) {
    const bool install_at_login = first_cycle && at_login;
    // While an update waits in the slot no new check is made, so it is neither replaced nor
    // downloaded again.
    if (!pending_.version()) {
      auto result = co_await check(install_at_login);
      if (!result) hooks_.log("update check failed: " + result.error().chain());
    }
    // Cleared even when the check failed, so later cycles stage what they find and do not install
    // it.
    first_cycle = false;
    co_await hooks_.sleep(kCycleWait);
  }
}

boost::asio::awaitable<Result<void>> Updater::check(bool install_at_login) {
  // The pointer is borrowed and used across several suspensions, so its owner must keep the
  // self-updater alive until the check ends.
  auto updater = hooks_.get_updater();
  if (!updater) co_return updater.error();
  SelfUpdater* self = *updater;

  // Work for the blocking pool is named before the co_await: GCC 12 mishandles
  // temporaries with destructors inside a co_await expression.
  auto check_offer = [self] { return self->check(); };
  auto checked = co_await start_blocking(app_.blocking, std::move(check_offer), "update check");
  if (!checked) co_return checked.error();
  // Two results are nested here: the outer one fails when the job itself broke down, the inner one
  // when the self-updater reported an error. Both must be tested before the offer is read.
  auto& offered = *checked;
  if (!offered) co_return offered.error();
  if (!*offered) co_return Result<void>{};
  Update update = std::move(**offered);

  hooks_.log(fmt::format("update {} available (running {}), downloading", update.version, update.current_version));
  auto fetch_package = [self, update] { return self->download(update); };
  auto fetched = co_await start_blocking(app_.blocking, std::move(fetch_package), "update download");
  if (!fetched) co_return fetched.error();
  auto& package = *fetched;
  if (!package) co_return package.error();

  // Asked after the download, which can take long; if notes are being taken by then, the update is
  // staged instead.
  if (install_at_login && !hooks_.notes_running()) {
    hooks_.log(fmt::format("installing update {} at login", update.version));
    // Capturing the package by reference works because this coroutine's frame holds it until the
    // job has answered.
    auto install_package = [self, &package] { return self->install(*package); };
    auto ran = co_await start_blocking(app_.blocking, std::move(install_package), "update install");
    if (!ran) co_return ran.error();
    auto& installed = *ran;
    if (!installed) co_return installed.error();
    co_return self->restart();
  }

  const std::string version = update.version;
  pending_.store(std::move(update), std::move(*package));
  // Sent after the store, so a listener that reacts at once finds the slot filled.
  app_.shell.emit("main", "update-ready", json::Ordered(version));
  co_return Result<void>{};
}

// Taking the update empties the slot even if the installation then fails, so a retry needs a later
// cycle to stage it again.
Result<void> Updater::install() {
  auto staged = pending_.take();
  if (!staged) return Error("No update is ready yet.");
  hooks_.log("installing update " + staged->first.version);
  auto updater = hooks_.get_updater();
  if (!updater) return updater.error();
  if (auto installed = (*updater)->install(staged->second); !installed) return installed.error();
  return (*updater)->restart();
}

app::Answer Updater::install_update() {
  // Both refusals come before install() empties the slot, so the update stays staged for another
  // try.
  if (hooks_.busy()) return Error("Finish your dictation first.");
  // Replacing the program under a running recording would lose it.
  if (hooks_.notes_running()) return Error("Stop taking notes before you update Pelimo.");
  auto result = install();
  if (!result) return Error(result.error().sentence());
  return json::Ordered(nullptr);
}

}  // namespace pelimo::update
