/*
 * Forwards window requests to the shell: a failed show_main is only logged, and pill_clickable
 * does nothing while there is no pill window.
 */
#include "pipeline/windows.h"

#include "platform/shell.h"
#include "util/log.h"

namespace pelimo::pipeline {

void show_main(app::App& app) {
  if (auto r = app.shell.show_main(); !r.ok()) log::write("couldn't open the window: " + r.error().chain());
}

void pill(app::App& app, const json::Ordered& state) { app.shell.emit("pill", "pill", state); }

void pill_clickable(app::App& app, bool on) {
  if (!app.shell.window_exists("pill")) return;
  app.shell.pill_clickable(on);
}

}  // namespace pelimo::pipeline
