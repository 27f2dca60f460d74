/*
 * Copies the arguments into strings and returns `run_program`'s exit code.
 */
#include <string>
#include <vector>

#include "main/entry.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return pelimo::app::run_program(args);
}
