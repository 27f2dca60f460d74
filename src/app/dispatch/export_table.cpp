// Writes the command table as JSON, for the pages' tests: to the path given
// as the only argument, or to standard output.
#include <cstdio>
#include <fstream>
#include <iostream>

#include "app/dispatch/table.h"

int main(int argc, char** argv) {
  const std::string text = pelimo::json::pretty(pelimo::app::command_table_json()) + "\n";
  if (argc < 2) {
    std::cout << text;
    return std::cout ? 0 : 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
