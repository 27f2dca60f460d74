#pragma once
// The dictation calls: Command Mode (and the quick re-writes), the formatting
// of an on-device transcript, and the reader of a form-filling answer's values.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cloud/format_context.h"
#include "cloud/rest/http_client.h"
#include "util/error.h"
#include "util/json.h"

namespace pelimo::cloud {

struct Turn {
  std::string id;
  double cost = 0;     // dollars
  double balance = 0;  // dollars
};

struct LocalFormat {
  std::optional<std::string> formatted;
  std::optional<std::string> instruction;
  std::optional<Turn> turn;
};

// The text that should replace the selection (or be written), exactly as the service sent it.
boost::asio::awaitable<Result<std::string>> command(HttpClient& client, std::string turn, std::string instruction,
                                                    std::optional<std::string> selection, std::string app,
                                                    std::vector<std::string> vocabulary,
                                                    std::vector<std::string> snippet_triggers);

// Formats and bills an on-device transcript; never fails on the answer's shape.
boost::asio::awaitable<Result<LocalFormat>> format_local(HttpClient& client, std::string text, double seconds,
                                                         std::optional<FormatContext> format, bool command);

// Reads the answer of "/v1/local" member by member.
LocalFormat read_local_format(const json::Value& answer);

// Field index to text, from the "values" object of a form-filling answer,
// read in the answer's own key order (a later key for the same index wins).
std::map<std::size_t, std::string> read_form_values(const json::Ordered& values);

}  // namespace pelimo::cloud
