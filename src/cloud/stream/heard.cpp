/*
 * Turns a format context into the JSON object that the start and flush messages carry as their
 * "format" member.
 */
#include "cloud/stream/heard.h"

namespace pelimo::cloud {

json::Value to_json(const FormatContext& context) {
  json::Value v = json::Value::object();
  v["app"] = context.app;
  v["level"] = context.level;
  v["snippetTriggers"] = context.snippet_triggers;
  v["translateTo"] = context.translate_to;
  v["vocabulary"] = context.vocabulary;
  return v;
}

}  // namespace pelimo::cloud
