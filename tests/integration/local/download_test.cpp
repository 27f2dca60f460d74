// Model downloads against the stand-in's model host over real HTTP on
// loopback, with a small table row of the test's own whose files the test
// generates in the published layout.
#include <functional>
#include <map>
#include <random>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "app/app.h"
#include "cloud/rest/http_client.h"
#include "fake_shell.h"
#include "files.h"
#include "local/commands.h"
#include "local/download.h"
#include "log_capture.h"
#include "model_files.h"
#include "support/run_awaitable.h"
#include "standin_process.h"
#include "temp_dir.h"

namespace pelimo::local {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::sha256_hex;
using testing::StandinProcess;
using testing::TempDir;
using testing::write_text;

// The same value names the hub folder SetUp() writes to and the revision in path_of(), so the
// files on disk and the expected requests cannot drift apart.
constexpr const char* kRevision = "0123456789abcdef0123456789abcdef01234567";

// The same size and seed give the same bytes on every run, because the standard fixes the output
// of mt19937. SetUp() can therefore run again and publish identical files with identical hashes.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen() & 0xff);
  return out;
}

using testing::run;

class ModelDownload : public ::testing::Test {
 public:  // the table's cases arrange through a reference to the fixture
  static void SetUpTestSuite() { standin = new StandinProcess(PELIMO_STANDIN); }
  static void TearDownTestSuite() {
    delete standin;
    standin = nullptr;
  }

  // Table also calls this before each of its cases, on the same fixture object, so every step here
  // has to be repeatable.
  void SetUp() override {
    const std::pair<const char*, std::size_t> files[] = {
        {"config.json", 1983}, {"tokenizer.json", 200'000}, {"model.safetensors", 3'000'000}};
    // Assigning a whole new row empties the file list; without that, a second SetUp() would append
    // the three files again. The "base" here matches the last folder of dir().
    model = {"base", "Fast", "test/whisper-tiny", kRevision, {}};
    unsigned seed = 1;
    for (const auto& [name, size] : files) {
      const std::string bytes = random_bytes(size, seed++);
      published[name] = bytes;
      // Hash and size come from the bytes just generated, so the row describes exactly what the
      // hub folder holds until a test rewrites a file there.
      model.files.push_back({name, sha256_hex(bytes), size});
      fs::create_directories(hub.path() / "test" / "whisper-tiny" / kRevision);
      write_text(hub.path() / "test" / "whisper-tiny" / kRevision / name, bytes);
    }
    standin->post("/__control/hub", {{"folder", hub.path().string()}});
  }
  void TearDown() override { standin->expect_no_refusals(); }

  // Where the tests expect the download to put its files; download() itself is given only
  // config.path().
  fs::path dir() const { return config.path() / "models" / "base"; }
  std::string hub_origin() const { return standin->origin() + "/hub"; }
  void fault(const json::Value& f) const { standin->post("/__control/hub/faults", f); }
  void put(const std::string& name, const std::string& bytes) const {
    fs::create_directories(dir());
    write_text(dir() / name, bytes);
  }

  // One download with a client of its own; every progress report is kept.
  Result<void> download_now() {
    cloud::HttpClient client;
    // run() hands back the finished result, so the callback's use of this ends within the call.
    // Reports are appended and never cleared here, so a test that downloads more than once and
    // checks them has to clear them in between.
    return run(download(
        client, config.path(), model, [this](std::uint64_t d, std::uint64_t t) { reports.emplace_back(d, t); },
        hub_origin()));
  }

  // "<status> <path below the hub>" of every request the model host was asked.
  std::vector<std::string> asked() const {
    std::vector<std::string> out;
    for (const auto& r : standin->get("/__control/hub/requests")) {
      EXPECT_EQ(r["method"], "GET");
      // A set ignores the order of the headers, but one additional name, such as a User-Agent,
      // fails the comparison.
      std::set<std::string> names;
      for (const auto& h : r["headers"]) names.insert(h[0].get<std::string>());
      EXPECT_EQ(names, (std::set<std::string>{"Host", "Accept"})) << "only the client's own headers";
      out.push_back(fmt::format("{} {}", r["status"].get<int>(), r["path"].get<std::string>()));
    }
    return out;
  }

  // Requests carry "resolve" before the revision, while the folders SetUp() writes go straight
  // from the model's name to the revision.
  static std::string path_of(const std::string& file) {
    return fmt::format("/hub/test/whisper-tiny/resolve/{}/{}", kRevision, file);
  }

  static inline StandinProcess* standin = nullptr;
  TempDir hub, config;
  Model model;
  std::map<std::string, std::string> published;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
};

// What a file of the row is after the download.
enum class After { Published, Untouched, Absent };

TEST_F(ModelDownload, Table) {
  // Ten bytes can never match the 3,000,000 of model.safetensors, so a file with this content is
  // always due to be fetched.
  const std::string kept = std::string(10, 'k');  // a file laid down before the download
  // A marker, not an expected sentence: such a case only checks that the error is neither of the
  // download's own two sentences and is not empty.
  const std::string client_error = "<the client's error>";
  struct Case {
    const char* name;
    std::function<void(ModelDownload&)> arrange;
    std::optional<std::string> error;  // none: success
    std::vector<std::string> asked;
    std::map<std::string, After> after;
    std::vector<std::string> parts;  // ".part" files left
  };
  const std::string c = path_of("config.json"), t = path_of("tokenizer.json"), m = path_of("model.safetensors");
  const std::string cdn_m = fmt::format("/hub-cdn/test/whisper-tiny/{}/model.safetensors", kRevision);
  const Case cases[] = {
      {"nothing on disk",
       [](auto&) {},
       std::nullopt,
       {"200 " + c, "200 " + t, "200 " + m},
       {{"config.json", After::Published},
        {"tokenizer.json", After::Published},
        {"model.safetensors", After::Published}},
       {}},
      {"files of the table size are kept without a request",
       [](auto& f) {
         // Only the sizes are right, the content is not. That both files stay and are not
         // requested shows that a file already on disk is judged by size, not by hash.
         f.put("config.json", std::string(1983, 'x'));
         f.put("tokenizer.json", std::string(200'000, 'y'));
       },
       std::nullopt,
       {"200 " + m},
       {{"config.json", After::Untouched},
        {"tokenizer.json", After::Untouched},
        {"model.safetensors", After::Published}},
       {}},
      {"a file of another size is fetched again and replaced",
       [&](auto& f) { f.put("model.safetensors", kept); },
       std::nullopt,
       {"200 " + c, "200 " + t, "200 " + m},
       {{"config.json", After::Published},
        {"tokenizer.json", After::Published},
        {"model.safetensors", After::Published}},
       {}},
      {"404 ends the download before a .part file; earlier files stay",
       [](auto& f) {
         // Files are fetched in the order of the row, so config.json is already in place when
         // tokenizer.json fails, and model.safetensors is never asked for.
         f.fault({{"file", "tokenizer.json"}, {"answer", "missing"}});
       },
       "Couldn't download the speech model",
       {"200 " + c, "404 " + t},
       {{"config.json", After::Published}, {"tokenizer.json", After::Absent}, {"model.safetensors", After::Absent}},
       {}},
      {"a body that differs leaves no .part and the old file in place",
       [&](auto& f) {
         // The old file survives because the new bytes take the final name only after their hash
         // has matched.
         f.put("model.safetensors", kept);
         f.fault({{"file", "model.safetensors"}, {"answer", "corrupt"}});
       },
       "The downloaded speech model didn't match. Try again.",
       {"200 " + c, "200 " + t, "200 " + m},
       {{"config.json", After::Published},
        {"tokenizer.json", After::Published},
        {"model.safetensors", After::Untouched}},
       {}},
      {"a connection cut mid-file leaves the .part file",
       [](auto& f) {
         f.fault({{"file", "model.safetensors"}, {"answer", "cut"}, {"after", 1'000'000}});
       },
       client_error,
       {"200 " + c, "200 " + t, "200 " + m},
       {{"config.json", After::Published}, {"tokenizer.json", After::Published}, {"model.safetensors", After::Absent}},
       {"model.safetensors.part"}},
      {"a .part file that cannot be made ends with the file system's text, the body left unread",
       [](auto& f) { fs::create_directories(f.dir() / "model.safetensors.part"); },
       "Is a directory",
       {"200 " + c, "200 " + t, "200 " + m},
       {{"config.json", After::Published},
        {"tokenizer.json", After::Published},
        {"model.safetensors", After::Absent}},
       {"model.safetensors.part"}},
      {"a redirect is followed",
       [](auto& f) {
         f.fault({{"file", "model.safetensors"}, {"answer", "redirect"}});
       },
       std::nullopt,
       {"200 " + c, "200 " + t, "302 " + m, "200 " + cdn_m},
       {{"config.json", After::Published},
        {"tokenizer.json", After::Published},
        {"model.safetensors", After::Published}},
       {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    SetUp();  // a fresh hub folder setting; the folders are emptied below
    // SetUp() renews the hub but not the config folder, so what the last case left has to go,
    // including the folder one case makes under the name of a .part file.
    fs::remove_all(dir());
    reports.clear();
    tc.arrange(*this);
    // Taken after arrange and before the download, so that Untouched compares with what the case
    // itself laid down.
    std::map<std::string, std::string> before;
    for (const auto& f : model.files)
      if (fs::exists(dir() / f.name)) before[f.name] = read_text(dir() / f.name);

    const auto outcome = download_now();
    if (!tc.error) {
      EXPECT_TRUE(outcome.ok()) << outcome.error().chain();
    } else if (*tc.error == client_error) {
      // A failed ASSERT leaves the whole test, not just this case; going on would ask a successful
      // outcome for its error.
      ASSERT_FALSE(outcome.ok());
      EXPECT_NE(outcome.error().sentence(), "Couldn't download the speech model");
      EXPECT_NE(outcome.error().sentence(), "The downloaded speech model didn't match. Try again.");
      EXPECT_FALSE(outcome.error().sentence().empty());
    } else {
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.error().sentence(), *tc.error);
    }
    EXPECT_EQ(asked(), tc.asked);

    for (const auto& [name, state] : tc.after) {
      SCOPED_TRACE(name);
      const fs::path p = dir() / name;
      switch (state) {
        // Comparing hashes rather than contents keeps megabytes of binary data out of a failure
        // message.
        case After::Published: EXPECT_EQ(sha256_hex(read_text(p)), sha256_hex(published[name])); break;
        case After::Untouched: EXPECT_EQ(sha256_hex(read_text(p)), sha256_hex(before[name])); break;
        case After::Absent: EXPECT_FALSE(fs::exists(p)); break;
      }
    }
    // The order of a directory listing is unspecified; comparing it as a list works because no
    // case expects more than one .part file.
    std::vector<std::string> parts;
    for (const auto& e : fs::directory_iterator(dir()))
      if (e.path().extension() == ".part") parts.push_back(e.path().filename());
    EXPECT_EQ(parts, tc.parts);
    // After a body that differs, all three names exist, but model.safetensors has 10 bytes, and
    // the model must still not count as installed.
    EXPECT_EQ(installed(config.path(), model), outcome.ok());

    // Progress only grows, never passes the total, and a success ends at it.
    const std::uint64_t total = 1983 + 200'000 + 3'000'000;
    std::uint64_t last = 0;
    for (const auto& [d, t] : reports) {
      EXPECT_EQ(t, total);
      EXPECT_GE(d, last);
      EXPECT_LE(d, total);
      last = d;
    }
    // Kept files count as progress too: with config.json and tokenizer.json already there, only
    // 3,000,000 bytes are fetched, yet the last report must be 3,201,983.
    if (outcome.ok()) {
      ASSERT_FALSE(reports.empty());
      EXPECT_EQ(reports.back().first, total);
    }
  }
}

TEST_F(ModelDownload, APartFileLeftByACutIsTruncatedByTheNextDownload) {
  // With "times" at 1 the cut applies to the first download only, and the second can run to its
  // end.
  fault({{"file", "model.safetensors"}, {"answer", "cut"}, {"after", 2'000'000}, {"times", 1}});
  ASSERT_FALSE(download_now().ok());
  ASSERT_EQ(fs::file_size(dir() / "model.safetensors.part"), 2'000'000u);

  // Had the second download appended to the 2,000,000 bytes left behind, the file would hold
  // 5,000,000 and its hash would not match.
  ASSERT_TRUE(download_now().ok());
  EXPECT_EQ(sha256_hex(read_text(dir() / "model.safetensors")), sha256_hex(published["model.safetensors"]));
  EXPECT_FALSE(fs::exists(dir() / "model.safetensors.part"));
}

// The hub file grows to 3,500,000 bytes while the row keeps 3,000,000 and the old hash. Uncapped,
// progress would reach 3,701,983 of 3,201,983; instead the last report equals the total, although
// the download then fails on the hash.
TEST_F(ModelDownload, ABodyLongerThanTheTableSizeNeverReportsMoreThanTheTotal) {
  write_text(hub.path() / "test" / "whisper-tiny" / kRevision / "model.safetensors",
             published["model.safetensors"] + std::string(500'000, 'z'));
  const auto outcome = download_now();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().sentence(), "The downloaded speech model didn't match. Try again.");
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().first, reports.back().second);
  for (const auto& [d, t] : reports) EXPECT_LE(d, t);
}

// The command on the build's table: the stand-in has no files for "base", so
// every download of it ends with 404, after a delay that keeps the first one
// running while a second is asked for.
TEST_F(ModelDownload, ASecondDownloadOfAModelThatIsDownloadingIsRefused) {
  testing::FakeShell shell;
  FakeClock clock;
  // Both commands run on this one context and thread, and neither starts before io.run(), which
  // returns when no work is left.
  boost::asio::io_context io;
  app::App app{shell, clock, io.get_executor(), io.get_executor(), config.path()};
  fault({{"file", "config.json"}, {"answer", "serve"}, {"delay_ms", 1000}, {"times", 1}});
  testing::LogCapture log;

  // Empty until a command completes, so the check after io.run() tells one that never ended from
  // one that answered with an error.
  std::optional<app::Answer> first, second;
  boost::asio::co_spawn(io, local_download(app, "base", hub_origin()),
                        [&](std::exception_ptr, app::Answer a) { first = std::move(a); });
  boost::asio::co_spawn(io, local_download(app, "base", hub_origin()),
                        [&](std::exception_ptr, app::Answer a) { second = std::move(a); });
  io.run();
  ASSERT_TRUE(first && second);
  ASSERT_FALSE(second->ok());
  EXPECT_EQ(second->error().sentence(), "This speech model is already downloading.");
  ASSERT_FALSE(first->ok());
  EXPECT_EQ(first->error().sentence(), "Couldn't download the speech model");

  // Once the first has ended, the model may be downloaded again.
  auto third = run(local_download(app, "base", hub_origin()));
  ASSERT_FALSE(third.ok());
  EXPECT_EQ(third.error().sentence(), "Couldn't download the speech model");
  // Three commands but two log lines: the first and third failed while downloading, and the
  // refused second one logs nothing.
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"on-device model base: download failed",
                                                      "on-device model base: download failed"}));
}

}  // namespace
}  // namespace pelimo::local
