#pragma once
// Reading the pages' command arguments in the notes commands.
#include <boost/asio/awaitable.hpp>

#include "app/commands.h"
#include "util/json.h"

namespace pelimo::notes {

// Arguments arrive checked by the dispatcher; a bad one still fails cleanly.
template <class T>
Result<T> arg(const json::Value& args, const char* key) {
  auto it = args.find(key);
  return json::as<T>(it == args.end() ? json::Value() : *it);
}

// A runtime command's answer that is known before anything is awaited.
inline boost::asio::awaitable<app::Answer> failed(Error error) { co_return error; }

}  // namespace pelimo::notes
