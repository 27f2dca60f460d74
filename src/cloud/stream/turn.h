#pragma once
// What one streaming session has heard so far: the final segments and the
// latest summary. Pure bookkeeping, fed message by message by the socket loop.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cloud/stream/heard.h"
#include "cloud/stream/messages.h"
#include "util/error.h"

namespace pelimo::cloud::stream {

// The loudness of one chunk: its root mean square over 32767, times 6,
// capped at 1; an empty chunk is 0.
float level_of(const std::vector<std::int16_t>& chunk);

class Turn {
 public:
  // The running transcript to show after a transcript message, if any.
  std::optional<std::string> take(const Transcript& t);
  // Replaces turn, cost, balance and instruction; "text" replaces the finals.
  void take(const Summary& s);

  // The finals joined by single blanks.
  std::string joined() const;

  // The result once the socket loop has ended: fails with "no audio
  // captured" when nothing was heard and no sample arrived.
  Result<Heard> finish(std::uint64_t samples, std::uint32_t input_rate) const;

 private:
  std::vector<std::string> finals_;
  std::optional<std::string> turn_;
  double cost_ = 0.0;
  double balance_ = 0.0;
  std::optional<std::string> formatted_;
  std::optional<std::string> instruction_;
};

}  // namespace pelimo::cloud::stream
