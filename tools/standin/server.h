#pragma once
// The stand-in's HTTP server on loopback: one coroutine per connection,
// keep-alive, the control routes under "/__control/", the scripted rules, the
// service's routes and the hand-over of "/v1/listen" upgrades.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "calendar/providers.h"
#include "control.h"
#include "listen.h"
#include "model_host.h"
#include "service.h"

namespace pelimo::standin {

class Server {
 public:
  // Binds 127.0.0.1:`port`; 0 takes any free port.
  Server(boost::asio::any_io_executor ex, unsigned short port);

  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  boost::asio::awaitable<void> run();

 private:
  boost::asio::awaitable<void> connection(boost::asio::ip::tcp::socket socket);
  // The answer to a control route, or none when the path is not one.
  std::optional<Reply> control_route(const Request& r);

  boost::asio::ip::tcp::acceptor acceptor_;
  Problems problems_;
  Service service_;
  calendar::Providers calendars_;
  Control control_;
  listen::State listen_;
  ModelHost hub_;
};

}  // namespace pelimo::standin
