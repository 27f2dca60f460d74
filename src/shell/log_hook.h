#pragma once
// The shell's diagnostics go to the program's log through this hook, which
// the process entry sets; until then they are dropped.
#include <functional>
#include <string_view>

namespace pelimo::shell {

void set_logger(std::function<void(std::string_view)> logger);
void log(std::string_view message);

}  // namespace pelimo::shell
