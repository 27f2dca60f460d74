#pragma once
// The formatting context of a dictation, which the service applies when it
// cleans up dictated text. The streaming start and flush messages and the
// "/v1/local" request carry it as "format".
#include <string>
#include <vector>

#include "util/json.h"

namespace pelimo::cloud {

struct FormatContext {
  std::string level;  // the format_level setting
  std::string app;    // the target application's label
  std::vector<std::string> vocabulary;
  std::vector<std::string> snippet_triggers;
  std::string translate_to;
};

// {"app", "level", "snippetTriggers", "translateTo", "vocabulary"}: exactly these keys, in this order.
inline json::Value to_json(const FormatContext& context) {
  json::Value v = json::Value::object();
  v["app"] = context.app;
  v["level"] = context.level;
  v["snippetTriggers"] = context.snippet_triggers;
  v["translateTo"] = context.translate_to;
  v["vocabulary"] = context.vocabulary;
  return v;
}

}  // namespace pelimo::cloud
