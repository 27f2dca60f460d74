#pragma once
// The service's two exchanges about a finished note: writing its notes from
// the transcript (POST "/v1/notes") and answering a question about it
// (POST "/v1/notes/ask"). Bodies are untyped JSON objects, so their keys go
// out in sorted order.
#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cloud/rest/http_client.h"
#include "util/error.h"
#include "util/json.h"

namespace pelimo::cloud {

inline constexpr std::chrono::seconds WRITE_TIMEOUT{180};
inline constexpr std::chrono::seconds ASK_TIMEOUT{90};

struct WrittenNotes {
  std::string notes;  // Markdown
  std::string title;
};

struct Answered {
  std::string answer;
  double cost = 0;  // dollars
};

// The write request's body, exactly as it is sent.
json::Value write_body(std::string permit, std::string transcript, json::Value template_, std::string kind,
                       json::Value context);

// Has the service write the notes. Never carries the workspace header.
boost::asio::awaitable<Result<WrittenNotes>> write_notes(HttpClient& client, std::string permit, std::string transcript,
                                                         json::Value template_, std::string kind, json::Value context);

// Asks the service a question about a note; `body` is sent as it is. Carries
// the current workspace when there is one.
boost::asio::awaitable<Result<Answered>> ask_notes(HttpClient& client, json::Value body);

}  // namespace pelimo::cloud
