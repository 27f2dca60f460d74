// The fuzz targets' driver where libFuzzer is not at hand (GCC builds): it
// runs every input of the corpus folders once, then, for a bounded time,
// inputs made by mutating them. It follows no coverage, so it finds less than
// libFuzzer, but the targets' own checks and the sanitizers still judge every
// input. An input that stops the run is written to the artifact folder first,
// so that `fuzz_NAME FILE` replays it.
//
//   fuzz_NAME [-max_total_time=S] [-seed=N] [-max_len=N] [-artifact_prefix=P] FOLDER_OR_FILE...
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" __attribute__((weak)) std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                                                     std::size_t max_size, unsigned int seed);

namespace {

std::mt19937_64 random_bits;

// What the input being run is, for the handlers below: kept in a buffer of
// its own, as they may run while the target holds the input.
std::vector<unsigned char> current;
char artifact_path[4096] = "./crash-input";

// Writes the input that stopped the run; only calls that are safe in a
// signal handler.
void save_current() {
  const int fd = ::open(artifact_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < current.size()) {
    const ssize_t n = ::write(fd, current.data() + done, current.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  static const char said[] = "\nfuzz: the input that stopped the run is in ";
  (void)!::write(2, said, sizeof said - 1);
  (void)!::write(2, artifact_path, std::strlen(artifact_path));
  (void)!::write(2, "\n", 1);
}

extern "C" void on_fatal_signal(int signal) {
  save_current();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

// The sanitizers call this before they end the process with a report.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void));

// One random change of the kinds that find most faults in readers: a changed,
// inserted or removed byte, a boundary value, a copied or removed stretch.
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size) {
  auto below = [](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(random_bits() % n); };
  static constexpr unsigned char boundary[] = {0x00, 0x01, 0x7f, 0x80, 0xff, 0xfe, '\n', ' ', '"', '\\', 0xc3, 0xe2};
  switch (below(7)) {
    case 0:
      if (size > 0) data[below(size)] ^= static_cast<unsigned char>(1u << below(8));
      break;
    case 1:
      if (size > 0) data[below(size)] = static_cast<unsigned char>(random_bits());
      break;
    case 2:
      if (size > 0) data[below(size)] = boundary[below(sizeof boundary)];
      break;
    case 3:  // insert a byte
      if (size < max_size) {
        const std::size_t at = below(size + 1);
        std::memmove(data + at + 1, data + at, size - at);
        data[at] = below(2) ? boundary[below(sizeof boundary)] : static_cast<unsigned char>(random_bits());
        ++size;
      }
      break;
    case 4:  // remove a stretch
      if (size > 0) {
        const std::size_t at = below(size), n = 1 + below(std::min<std::size_t>(size - at, 16));
        std::memmove(data + at, data + at + n, size - at - n);
        size -= n;
      }
      break;
    case 5:  // copy a stretch over another place
      if (size > 1) {
        const std::size_t from = below(size), to = below(size);
        const std::size_t n = 1 + below(std::min(size - from, size - to));
        std::memmove(data + to, data + from, n);
      }
      break;
    default:  // repeat a stretch
      if (size > 0 && size < max_size) {
        const std::size_t from = below(size);
        const std::size_t n = 1 + below(std::min({size - from, max_size - size, std::size_t{16}}));
        const std::size_t at = below(size + 1);
        std::vector<unsigned char> piece(data + from, data + from + n);
        std::memmove(data + at + n, data + at, size - at);
        std::memcpy(data + at, piece.data(), n);
        size += n;
      }
      break;
  }
  return size;
}

namespace {

struct Options {
  double seconds = 0;
  std::uint64_t seed = std::random_device{}();
  std::size_t max_len = 4096;
  std::string artifact_prefix = "./";
  std::vector<std::filesystem::path> inputs;
};

Options read_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&](std::string_view name) -> const char* {
      return arg.starts_with(name) ? argv[i] + name.size() : nullptr;
    };
    if (const char* v = value("-max_total_time=")) o.seconds = std::atof(v);
    else if (const char* v = value("-seed=")) o.seed = std::strtoull(v, nullptr, 10);
    else if (const char* v = value("-max_len=")) o.max_len = std::strtoull(v, nullptr, 10);
    else if (const char* v = value("-artifact_prefix=")) o.artifact_prefix = v;
    else if (arg.starts_with("-")) std::fprintf(stderr, "fuzz: ignoring %s\n", argv[i]);
    else o.inputs.emplace_back(arg);
  }
  return o;
}

std::vector<unsigned char> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::vector<unsigned char>> read_corpus(const std::vector<std::filesystem::path>& inputs) {
  std::vector<std::filesystem::path> files;
  for (const auto& input : inputs) {
    if (std::filesystem::is_directory(input)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(input))
        if (entry.is_regular_file()) files.push_back(entry.path());
    } else if (std::filesystem::is_regular_file(input)) {
      files.push_back(input);
    } else {
      std::fprintf(stderr, "fuzz: no such input %s\n", input.c_str());
      std::exit(2);
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<std::vector<unsigned char>> corpus;
  for (const auto& file : files) corpus.push_back(read_file(file));
  return corpus;
}

void run(const std::vector<unsigned char>& input) {
  current = input;
  // A copy of its own, so the target cannot change what is saved on a crash.
  const std::vector<unsigned char> copy = input;
  LLVMFuzzerTestOneInput(copy.data(), copy.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  const Options options = read_options(argc, argv);
  std::snprintf(artifact_path, sizeof artifact_path, "%scrash-input", options.artifact_prefix.c_str());
  __sanitizer_set_death_callback(save_current);
  for (int s : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) ::signal(s, on_fatal_signal);

  auto corpus = read_corpus(options.inputs);
  for (const auto& input : corpus) run(input);
  std::fprintf(stderr, "fuzz: replayed %zu inputs\n", corpus.size());
  if (corpus.empty()) corpus.emplace_back();

  random_bits.seed(options.seed);
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.seconds);
  std::size_t runs = 0;
  std::vector<unsigned char> input;
  while (std::chrono::steady_clock::now() < until) {
    input = corpus[random_bits() % corpus.size()];
    std::size_t size = input.size();
    const std::size_t max_size = std::max(options.max_len, size);
    input.resize(max_size);
    // A few changes at once reach further from the seeds than one.
    for (std::size_t changes = 1 + random_bits() % 4; changes > 0; --changes) {
      size = LLVMFuzzerCustomMutator
                 ? LLVMFuzzerCustomMutator(input.data(), size, max_size, static_cast<unsigned int>(random_bits()))
                 : LLVMFuzzerMutate(input.data(), size, max_size);
    }
    input.resize(size);
    run(input);
    ++runs;
  }
  std::fprintf(stderr, "fuzz: %zu mutated inputs in %.0f s (seed %llu), no fault\n", runs, options.seconds,
               static_cast<unsigned long long>(options.seed));
  return 0;
}
