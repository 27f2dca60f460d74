#pragma once
// The stand-in of the public model hub: serves model files from a folder laid
// out as <owner>/<name>/<revision>/<file> at
//   /hub/<owner>/<name>/resolve/<revision>/<file>
// streaming them from disk, and can be told to answer a file with 404, with
// altered bytes, with a connection cut mid-body, after a delay, or with a
// redirect to /hub-cdn/<owner>/<name>/<revision>/<file> on "localhost". It
// records every request it is asked. Its control routes live under
// "/__control/hub" (see README.md).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "http_types.h"

namespace pelimo::standin {

class ModelHost {
 public:
  // `port` is the stand-in's own, for the redirects' addresses.
  explicit ModelHost(unsigned short port) : port_(port) {}

  // Whether the model host answers this path (its files and its control routes).
  static bool owns(const std::string& path);

  // Answers one request; false when the connection is to be closed.
  boost::asio::awaitable<bool> serve(boost::beast::tcp_stream& stream, const Request& request, bool keep_alive);

 private:
  enum class Answer { Missing, Corrupt, Cut, Redirect, Serve };
  struct Fault {
    std::optional<std::string> file;  // any file when absent
    Answer answer = Answer::Serve;
    int times = -1;                      // -1: every request
    std::optional<std::uint64_t> after;  // Cut: bytes sent before the cut (half the file when absent)
    int delay_ms = 0;
  };

  Reply control(const Request& request);
  static Result<Fault> read_fault(const json::Value& v);
  std::optional<Fault> take_fault(const std::string& file);
  void record(const Request& request, unsigned status);

  unsigned short port_;
  std::filesystem::path folder_;
  std::vector<Fault> faults_;
  json::Value asked_ = json::Value::array();
};

}  // namespace pelimo::standin
