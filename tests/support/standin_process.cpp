#include "standin_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "pelimo/build_config.h"
#include "standin_refusals.h"

extern char** environ;

namespace pelimo::testing {

namespace {

// libcurl may deliver an answer in several pieces, and takes a returned count other than the one
// it passed in as an error that ends the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Whether a GoogleTest test or test suite is running, to take a failure; the
// benchmarks start stand-ins outside of any.
bool inside_a_test() {
  const auto* unit = ::testing::UnitTest::GetInstance();
  return unit->current_test_info() != nullptr || unit->current_test_suite() != nullptr;
}

}  // namespace

StandinProcess::StandinProcess(const std::string& program, unsigned short port) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string port_arg = std::to_string(port);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--port"), port_arg.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end: if the child exits without printing, the read below then
  // sees end of file instead of blocking forever.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    throw std::runtime_error("couldn't start " + program);
  }
  pid_ = pid;
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  if (line.empty()) throw std::runtime_error("the stand-in printed no port");
  port_ = static_cast<unsigned short>(std::stoul(line));
}

StandinProcess::~StandinProcess() {
  if (pid_ > 0) {
    // The record of refusals lives in the child, so it has to be fetched before the child is
    // stopped.
    if (inside_a_test()) expect_no_refusals();
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  // Released after waitpid, so the next holder of the lock does not find the port still in use by
  // this child.
  if (lock_fd_ >= 0) close(lock_fd_);
}

std::unique_ptr<StandinProcess> StandinProcess::on_api_port(const std::string& program) {
  const std::string origin = build::API_ORIGIN;
  const auto colon = origin.rfind(':');
  const auto port = static_cast<unsigned short>(std::stoul(origin.substr(colon + 1)));
  // One lock per port: builds made for other ports never wait for this one.
  const std::string lock_path = "/tmp/pelimo-api-port-" + std::to_string(port) + ".lock";
  // O_CLOEXEC keeps the descriptor out of the spawned child. A flock lasts until every copy of its
  // descriptor is closed, so an inherited copy could outlive this object.
  const int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) throw std::runtime_error("couldn't open the service port's lock");
  // Another test may hold the port for up to a few minutes; give up after that.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // EWOULDBLOCK means another holder, which is worth waiting for; any other error ends the wait
    // at once.
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() > give_up) {
      close(fd);
      throw std::runtime_error("the service port stayed taken by another test");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  try {
    auto standin = std::make_unique<StandinProcess>(program, port);
    // From here the object owns the descriptor and closes it in its destructor; until then the
    // catch below does.
    standin->lock_fd_ = fd;
    return standin;
  } catch (...) {
    close(fd);
    throw;
  }
}

// Throws when the transfer itself fails. The HTTP status is not examined, and an answer that is
// not JSON comes back as null.
json::Value StandinProcess::call(const std::string& method, const std::string& path, const std::string* body) const {
  CURL* e = curl_easy_init();
  std::string url = origin() + path, answer;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, 10000L);
  // Keeps proxy settings in the environment from diverting calls meant for the local server.
  curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  if (body) {
    // libcurl keeps this pointer without copying, so the body must live until the transfer ends;
    // post holds it in a local for that long.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body->c_str());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
  }
  const CURLcode rc = curl_easy_perform(e);
  curl_easy_cleanup(e);
  if (rc != CURLE_OK) throw std::runtime_error(std::string("stand-in control call failed: ") + curl_easy_strerror(rc));
  auto parsed = json::parse(answer);
  return parsed ? std::move(parsed).value() : json::Value(nullptr);
}

void StandinProcess::expect_no_refusals() const {
  json::Value problems;
  try {
    problems = get("/__control/problems");
  } catch (const std::exception& e) {
    // Reported as a failure rather than thrown on, because the destructor calls this method and an
    // exception leaving it would end the program.
    ADD_FAILURE() << "the stand-in gave no record of its refusals: " << e.what();
    return;
  }
  pelimo::testing::expect_no_refusals(problems);
  // Anything but an empty array is cleared from the server, so the check in the destructor does
  // not report the same refusals again.
  if (problems.is_array() && problems.empty()) return;
  try {
    del("/__control/problems");
  } catch (const std::exception& e) {
    ADD_FAILURE() << "the stand-in did not forget its refusals: " << e.what();
  }
}

json::Value StandinProcess::get(const std::string& path) const { return call("GET", path, nullptr); }
json::Value StandinProcess::del(const std::string& path) const { return call("DELETE", path, nullptr); }
json::Value StandinProcess::post(const std::string& path, const json::Value& body) const {
  const std::string text = json::compact(body);
  return call("POST", path, &text);
}

// Binds to port 0 so that the kernel picks a free port, reads the number back, and closes the
// socket without ever listening on it.
unsigned short closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace pelimo::testing
