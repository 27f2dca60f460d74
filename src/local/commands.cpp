/*
 * Connects the page commands to the download and removal of speech models. A handler takes the id
 * from its JSON arguments, and the command body looks it up in the model table before it touches
 * the network or the disk. A download also claims its model in a process-wide set and holds the
 * claim until its coroutine ends, whichever way that happens. Failures travel back as an Error
 * holding a sentence, and success is an empty JSON object.
 */
#include "local/commands.h"

#include <memory>
#include <mutex>
#include <set>

#include "app/app.h"
#include "cloud/rest/http_client.h"
#include "local/download.h"
#include "local/files.h"
#include "local/models.h"
#include "local/progress.h"
#include "pelimo/build_config.h"
#include "util/log.h"

namespace pelimo::local {

namespace asio = boost::asio;

namespace {

constexpr const char* kUnknown = "Unknown model";

// The models being downloaded now: a second download of one of them would
// write the same ".part" files at the same time, so it is refused.
class Downloading {
 public:
  // False when the model is already downloading.
  bool claim(const std::string& id) {
    std::lock_guard lock(mu_);
    // insert() leaves an id that is already there alone and returns false in second, so the check
    // and the claim are one step under the lock.
    return ids_.insert(id).second;
  }
  void release(const std::string& id) {
    std::lock_guard lock(mu_);
    ids_.erase(id);
  }

 private:
  std::mutex mu_;
  std::set<std::string> ids_;
};

// Allocated on first use and never deleted, so a claim released late in the process's exit still
// finds the set.
Downloading& downloading() {
  static auto* set = new Downloading;
  return *set;
}

// Gives the id back on every way out of the coroutine, exceptions included. Create one only after
// claim() returned true: otherwise its destructor would free the claim of another download.
struct Claim {
  std::string id;
  ~Claim() { downloading().release(id); }
};

// A missing "id" is handed to json::as as a default-constructed value, so the iterator is never
// read at end().
Result<std::string> id_arg(const json::Value& args) {
  auto it = args.find("id");
  return json::as<std::string>(it == args.end() ? json::Value() : *it);
}

}  // namespace

asio::awaitable<app::Answer> local_download(app::App& app, std::string id, std::string hub) {
  const Model* model = find_model(id);
  if (!model) co_return Error(kUnknown);
  if (!downloading().claim(model->id)) co_return Error("This speech model is already downloading.");
  const Claim claim{model->id};

  // Shared because std::function needs a copyable callable; every copy of the callback then
  // reports to the same reporter.
  auto reporter = std::make_shared<ProgressReporter>(app.shell, app.clock, model->id);
  Progress progress = [reporter](std::uint64_t done, std::uint64_t total) { reporter->report(done, total); };
  // A client of its own: no time-out, however long the download takes.
  cloud::HttpClient client;
  auto downloaded = co_await download(client, app.config_dir, *model, std::move(progress), std::move(hub));
  log::write("on-device model " + model->id + (downloaded ? ": downloaded" : ": download failed"));
  if (!downloaded) co_return Error(downloaded.error().sentence());
  co_return json::Ordered();
}

app::Answer local_remove(app::App& app, const std::string& id) {
  const Model* model = find_model(id);
  if (!model) return Error(kUnknown);
  auto removed = remove(app.config_dir, *model);
  if (!removed) return Error(removed.error().sentence());
  return json::Ordered();
}

void register_commands(app::CommandRegistry& registry) {
  registry.on_runtime("local_download", [](app::App& app, json::Value args) -> asio::awaitable<app::Answer> {
    auto id = id_arg(args);
    if (!id) co_return id.error();
    std::string hub = build::MODEL_HUB;
    co_return co_await local_download(app, std::move(*id), std::move(hub));
  });
  registry.on_main("local_remove", [](app::App& app, const json::Value& args) -> app::Answer {
    auto id = id_arg(args);
    if (!id) return id.error();
    return local_remove(app, *id);
  });
}

}  // namespace pelimo::local
