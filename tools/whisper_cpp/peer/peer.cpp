// A driver for whisper.cpp as the on-device engine's reference and
// benchmark peer: loads a ggml model, runs the encoder on a given
// spectrogram (or on 16 kHz samples through whisper.cpp's own front end),
// writes the encoder's output, and decodes greedily from a given prompt under
// a given mask, as the engine's chunk decoder does. Prints the times of each
// phase (best of the runs) as one line of JSON.
//
// Usage: pelimo-whisper-cpp-peer --model M.bin --threads N (--mel F.f32 | --audio S.f32)
//          --prompt a,b,c --eot N --max-tokens N [--blocked IDS.txt] [--runs N]
//          [--flash-attn 0|1] [--encoder-out F.f32] [--tokens-out T.txt]
#include "whisper.cpp"  // its own source, for the encoder output the public interface keeps inside

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <sstream>

namespace {

std::vector<float> read_floats(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

std::vector<int> read_ids(const std::string& text) {
  std::vector<int> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (!item.empty()) out.push_back(std::stoi(item));
  }
  return out;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

int fail(const std::string& why) {
  std::cerr << "pelimo-whisper-cpp-peer: " << why << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> opt;
  for (int i = 1; i + 1 < argc; i += 2) opt[argv[i]] = argv[i + 1];
  auto get = [&](const std::string& key, const std::string& fallback = "") {
    auto it = opt.find(key);
    return it == opt.end() ? fallback : it->second;
  };
  if (get("--model").empty() || (get("--mel").empty() && get("--audio").empty()) || get("--prompt").empty() ||
      get("--eot").empty() || get("--max-tokens").empty())
    return fail("missing arguments");
  const int threads = std::stoi(get("--threads", "1"));
  const int runs = std::stoi(get("--runs", "1"));
  const int eot = std::stoi(get("--eot"));
  const int max_tokens = std::stoi(get("--max-tokens"));
  const std::vector<int> prompt = read_ids(get("--prompt"));
  std::vector<int> blocked;
  if (!get("--blocked").empty()) {
    std::ifstream in(get("--blocked"));
    std::string text((std::istreambuf_iterator<char>(in)), {});
    blocked = read_ids(text);
  }

  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  auto cparams = whisper_context_default_params();
  cparams.use_gpu = false;
  cparams.flash_attn = get("--flash-attn", "1") == "1";
  whisper_context* ctx = whisper_init_from_file_with_params(get("--model").c_str(), cparams);
  if (ctx == nullptr) return fail("cannot load " + get("--model"));
  const int n_vocab = whisper_n_vocab(ctx), n_mels = whisper_model_n_mels(ctx);

  std::vector<float> input = read_floats(get("--mel").empty() ? get("--audio") : get("--mel"));
  std::vector<float> mask(n_vocab, 0.0f);
  for (int id : blocked)
    if (id >= 0 && id < n_vocab) mask[id] = -std::numeric_limits<float>::infinity();

  double best_mel = 1e300, best_encode = 1e300, best_decode = 1e300;
  std::vector<int> generated;
  for (int run = 0; run < runs; ++run) {
    auto start = std::chrono::steady_clock::now();
    if (get("--mel").empty()) {
      if (whisper_pcm_to_mel(ctx, input.data(), static_cast<int>(input.size()), threads) != 0)
        return fail("whisper_pcm_to_mel failed");
    } else if (whisper_set_mel(ctx, input.data(), static_cast<int>(input.size()) / n_mels, n_mels) != 0) {
      return fail("whisper_set_mel failed");
    }
    best_mel = std::min(best_mel, ms_since(start));

    start = std::chrono::steady_clock::now();
    if (whisper_encode(ctx, 0, threads) != 0) return fail("whisper_encode failed");
    best_encode = std::min(best_encode, ms_since(start));

    // Greedy decoding: the prompt at once, then one token at a time on the cache.
    start = std::chrono::steady_clock::now();
    generated.clear();
    std::vector<whisper_token> step(prompt.begin(), prompt.end());
    int past = 0;
    for (int i = 0; i < max_tokens; ++i) {
      if (whisper_decode(ctx, step.data(), static_cast<int>(step.size()), past, threads) != 0)
        return fail("whisper_decode failed");
      past += static_cast<int>(step.size());
      const float* logits = whisper_get_logits(ctx) + static_cast<std::size_t>(step.size() - 1) * n_vocab;
      int next = 0;
      float top = -std::numeric_limits<float>::infinity();
      for (int id = 0; id < n_vocab; ++id) {
        const float v = logits[id] + mask[id];
        if (v > top) top = v, next = id;
      }
      if (next == eot) break;
      generated.push_back(next);
      step.assign(1, next);
    }
    best_decode = std::min(best_decode, ms_since(start));
  }

  if (!get("--encoder-out").empty()) {
    ggml_tensor* features = ctx->state->embd_enc;
    std::vector<float> out(ggml_nelements(features));
    ggml_backend_tensor_get(features, out.data(), 0, out.size() * sizeof(float));
    std::ofstream(get("--encoder-out"), std::ios::binary)
        .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size() * sizeof(float)));
  }
  if (!get("--tokens-out").empty()) {
    std::ofstream out(get("--tokens-out"));
    for (std::size_t i = 0; i < generated.size(); ++i) out << (i ? "," : "") << generated[i];
  }
  std::cout << "{\"mel_ms\":" << best_mel << ",\"encode_ms\":" << best_encode << ",\"decode_ms\":" << best_decode
            << ",\"tokens\":" << generated.size() << "}\n";
  whisper_free(ctx);
  return 0;
}
