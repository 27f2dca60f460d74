// The real program, built as `pelimo` is, whose speech model table is the one
// in "test-models.json" in its configuration folder when that file exists:
// a list of rows {id, label, repository, revision, files: [{name, sha256,
// size}]}. Tests use it to download models they made from the loopback model
// hub, whose digests no real row could match.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "local/models.h"
#include "main/entry.h"
#include "util/json.h"

namespace {

using namespace pelimo;

std::vector<local::Model> read_table(const json::Value& rows) {
  std::vector<local::Model> table;
  for (const auto& r : rows) {
    local::Model m{r.at("id"), r.at("label"), r.at("repository"), r.at("revision"), {}};
    for (const auto& f : r.at("files")) m.files.push_back({f.at("name"), f.at("sha256"), f.at("size")});
    table.push_back(std::move(m));
  }
  return table;
}

}  // namespace

int main(int argc, char** argv) {
  const char* home = std::getenv("HOME");
  const std::filesystem::path file =
      std::filesystem::path(home ? home : "") / ".config" / "app.pelimo.desktop" / "test-models.json";
  if (std::ifstream in(file); in) {
    std::stringstream text;
    text << in.rdbuf();
    auto rows = json::parse(text.str());
    if (!rows) {
      std::cerr << file << ": " << rows.error().chain() << '\n';
      return 2;
    }
    local::replace_models(read_table(*rows));
  }
  std::vector<std::string> args(argv, argv + argc);
  return app::run_program(args, app::TestSeams{});
}
