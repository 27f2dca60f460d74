#pragma once
// The state objects the pill window follows (event "pill"), one builder each,
// and the helpers that send them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "input/keys/hotkey_event.h"
#include "pipeline/windows.h"
#include "util/json.h"

namespace pelimo::pipeline {

namespace pill_state {
json::Ordered listening_start(hotkey::Mode mode, bool locked, bool sounds, bool is_private);
json::Ordered listening_text(std::string text);
json::Ordered listening_locked(hotkey::Mode mode);
json::Ordered listening_command(bool locked);
json::Ordered thinking(hotkey::Mode mode);
json::Ordered thinking_instruction(hotkey::Mode mode, std::string instruction);
json::Ordered thinking_action(std::string label);
json::Ordered done(std::uint64_t words, double cost, bool sounds, std::optional<std::string> instruction,
                   std::optional<std::uint64_t> milestone, const std::vector<std::string>& actions);
json::Ordered toast(std::string text);
json::Ordered error(std::string text);
json::Ordered idle();
}  // namespace pill_state

// The error pill with one sentence (`pill` and `pill_clickable` are the shell's).
void pill_error(app::App& app, std::string sentence);

}  // namespace pelimo::pipeline
