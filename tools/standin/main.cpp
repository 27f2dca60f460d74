// pelimo-standin: a local stand-in of the Pelimo service for tests and for
// running the program without the real service.
//
//   pelimo-standin [--port N]     (default 8787; 0 takes any free port)
//
// Listens on 127.0.0.1 only. The first line of standard output is the port.
// Sign-in codes and links are printed to standard error.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <fmt/format.h>

#include "server.h"

int main(int argc, char** argv) {
  unsigned long port = 8787;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      char* end = nullptr;
      port = std::strtoul(argv[++i], &end, 10);
      if (*end != '\0' || port > 65535) {
        fmt::print(stderr, "pelimo-standin: --port takes a number from 0 to 65535\n");
        return 2;
      }
    } else {
      fmt::print(stderr, "usage: pelimo-standin [--port N]\n");
      return 2;
    }
  }
  try {
    boost::asio::io_context io;
    pelimo::standin::Server server(io.get_executor(), static_cast<unsigned short>(port));
    fmt::print("{}\n", server.port());
    std::fflush(stdout);
    boost::asio::co_spawn(io, server.run(), boost::asio::detached);
    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&io](auto, int) { io.stop(); });
    io.run();
  } catch (const std::exception& e) {
    fmt::print(stderr, "pelimo-standin: {}\n", e.what());
    return 1;
  }
  return 0;
}
