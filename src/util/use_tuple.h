#pragma once
// The completion token of coroutines that take errors as values:
//   auto [ec, n] = co_await stream.async_read_some(buffer, use_tuple);
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pelimo {

inline constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace pelimo
