#pragma once
// What one dictation's transcription gives back and what it reports while it runs.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cloud/format_context.h"
#include "util/json.h"

namespace pelimo::cloud {

struct Heard {
  std::string text;
  std::optional<std::string> turn;  // the service's turn; cost and balance mean nothing without it
  double cost = 0.0;                // US dollars
  double balance = 0.0;             // US dollars
  std::optional<std::string> formatted;
  std::optional<std::string> instruction;
  double seconds = 0.0;  // length of the captured audio
};

// The running transcript (for display) or the input level from 0 to 1.
struct Progress {
  std::variant<std::string, float> value;

  static Progress text(std::string t) { return {std::move(t)}; }
  static Progress level(float l) { return {l}; }
  bool is_text() const { return value.index() == 0; }
  const std::string& as_text() const { return std::get<0>(value); }
  float as_level() const { return std::get<1>(value); }
};

using ProgressFn = std::function<void(const Progress&)>;
}  // namespace pelimo::cloud
