/*
 * Draws zero to four snippets from the caller's provider, which then holds only the remaining
 * input; empty and repeated triggers can occur.
 */
#pragma once
// Builds a short snippet list from fuzz input.
#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

#include "text/snippets.h"

inline std::vector<pelimo::pipeline::Snippet> consume_snippets(FuzzedDataProvider& in) {
  std::vector<pelimo::pipeline::Snippet> list(in.ConsumeIntegralInRange<std::size_t>(0, 4));
  for (auto& s : list) {
    s.trigger = in.ConsumeRandomLengthString(16);
    s.text = in.ConsumeRandomLengthString(32);
  }
  return list;
}
