#pragma once
// What one delivery hands to its records.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/settings.h"

namespace pelimo::pipeline {

struct Road;

// What a delivery pastes: dictated text, or Command Mode's answer.
enum class DeliveryKind { Dictation, Command };

// The kind as the history spells it: "dictation" or "command".
std::string_view kind_name(DeliveryKind kind);

struct Delivered {
  std::string final_text;
  std::string raw;             // the text as heard
  std::string heard_stripped;  // the text as heard without a closing press-enter phrase
  DeliveryKind kind = DeliveryKind::Dictation;
  std::string pasted;          // what went to the paste (a leading space included)
  std::string label;           // the target label
  std::int64_t target = 0;     // the target process
  bool press_enter = false;
  std::optional<std::string> instruction;
  std::optional<std::string> turn;
  double transcribe_cost = 0;
  double seconds = 0;
};

// The records after the paste: recent paste, last delivery, history, usage,
// milestone, and on success the quick actions and the done pill.
void record(std::shared_ptr<Road> road, const Delivered& d, const settings::Settings& snapshot, bool pasted);

// The quick actions the done pill offers for this delivery.
std::vector<std::string> quick_actions(const Road& road, const Delivered& d);

}  // namespace pelimo::pipeline
