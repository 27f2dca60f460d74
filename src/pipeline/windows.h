#pragma once
// The window helpers the rest of the program uses: show the main window, send
// the pill a state, let the pill take clicks. None of them reports a failure.
#include "app/app.h"
#include "util/json.h"

namespace pelimo::pipeline {

// Shows, un-minimises and focuses the main window, building it when needed.
void show_main(app::App& app);

// Sends `state` to the pill window as the event "pill".
void pill(app::App& app, const json::Ordered& state);

// With `on` the pill takes mouse clicks; without, clicks pass through it.
void pill_clickable(app::App& app, bool on);

}  // namespace pelimo::pipeline
