// The real program with two extra commands for the web-driver test:
// "e2e_ping" sends the event "e2e-pong" to the main window and answers with
// its arguments; "e2e_fail" fails. Every other command goes to the program's
// own dispatcher.
#include <string>
#include <vector>

#include "main/entry.h"
#include "platform/shell.h"

namespace {

using namespace pelimo;

struct E2eSink : app::CommandSink {
  app::App& app;
  std::unique_ptr<app::CommandSink> program;
  E2eSink(app::App& a, std::unique_ptr<app::CommandSink> p) : app(a), program(std::move(p)) {}
  void invoke(std::string name, json::Value args, app::Reply reply) override {
    if (name == "e2e_ping") {
      app.shell.emit("main", "e2e-pong", json::Ordered(args));
      return reply(json::Ordered{{"pong", json::Ordered(args)}});
    }
    if (name == "e2e_fail") return reply(Error("Nothing to see here."));
    if (program) return program->invoke(std::move(name), std::move(args), std::move(reply));
    reply(Error("Command " + name + " not found"));
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  app::TestSeams seams;
  seams.wrap_sink = [](app::App& a, std::unique_ptr<app::CommandSink> program) -> std::unique_ptr<app::CommandSink> {
    return std::make_unique<E2eSink>(a, std::move(program));
  };
  return app::run_program(args, seams);
}
