// The model configuration, the safetensors reader and the Whisper weight
// table: good files load, and every kind of damage gives a sentence.
#include <gtest/gtest.h>

#include <cstring>

#include "local/model_config.h"
#include "local/safetensors.h"
#include "local/whisper_weights.h"
#include "test_weights.h"

namespace pelimo::local {
namespace {

namespace fs = std::filesystem;
using testing::NamedTensor;

// Both configuration tests start from this text. The damaged cases search it for exact fragments,
// so its spacing and key order matter to them.
std::string base_config_text() {
  return R"({"num_mel_bins": 80, "max_source_positions": 1500, "d_model": 512,
             "encoder_attention_heads": 8, "encoder_layers": 6, "vocab_size": 51865,
             "max_target_positions": 448, "decoder_attention_heads": 8, "decoder_layers": 6,
             "suppress_tokens": [1, 2, 7], "architectures": ["WhisperForConditionalGeneration"]})";
}

TEST(ModelConfig, ReadsTheTenKeysAndIgnoresOthers) {
  // The key "architectures" is not one of the ten and must not make the parse fail.
  auto c = parse_model_config(base_config_text());
  ASSERT_TRUE(c) << c.error().sentence();
  EXPECT_EQ(c->num_mel_bins, 80u);
  EXPECT_EQ(c->max_source_positions, 1500u);
  EXPECT_EQ(c->d_model, 512u);
  EXPECT_EQ(c->encoder_attention_heads, 8u);
  EXPECT_EQ(c->encoder_layers, 6u);
  EXPECT_EQ(c->vocab_size, 51865u);
  EXPECT_EQ(c->max_target_positions, 448u);
  EXPECT_EQ(c->decoder_attention_heads, 8u);
  EXPECT_EQ(c->decoder_layers, 6u);
  EXPECT_EQ(c->suppress_tokens, (std::vector<std::uint32_t>{1, 2, 7}));
}

TEST(ModelConfig, RefusesDamagedConfigurations) {
  struct Case {
    std::string text;
    std::string sentence;
  };
  // Changes the first occurrence only, in a copy. A fragment that no longer occurs makes find
  // return npos and replace throw std::out_of_range, so an edit to the base text cannot quietly
  // turn a case into the good configuration.
  auto replace = [](std::string s, const std::string& from, const std::string& to) {
    return s.replace(s.find(from), from.size(), to);
  };
  const std::string good = base_config_text();
  // Several values sit just past a limit: 4294967296 is 2^32, one more than a u32 holds, 63 is one
  // short of 64 positions, and 512 leaves 1 when divided by 7 heads. Zero heads must be refused
  // before any division by them, with the same sentence.
  const Case cases[] = {
      {replace(good, R"("d_model": 512,)", ""), "missing field `d_model`"},
      {replace(good, R"("d_model": 512)", R"("d_model": "512")"), "invalid type: string \"512\", expected u32"},
      {replace(good, "[1, 2, 7]", "[1, -2]"), "invalid value: integer `-2`, expected u32"},
      {replace(good, "[1, 2, 7]", "[4294967296]"), "invalid value: integer `4294967296`, expected u32"},
      {good + " x", ""},
      {replace(good, R"("num_mel_bins": 80)", R"("num_mel_bins": 0)"), "the model configuration has no mel bands"},
      {replace(good, R"("max_target_positions": 448)", R"("max_target_positions": 63)"),
       "the model configuration has fewer than 64 target positions"},
      {replace(good, R"("encoder_attention_heads": 8)", R"("encoder_attention_heads": 7)"),
       "the model width 512 is not divisible by its attention heads"},
      {replace(good, R"("decoder_attention_heads": 8)", R"("decoder_attention_heads": 0)"),
       "the model width 512 is not divisible by its attention heads"},
      {"[]", "invalid type: sequence, expected struct ModelConfig"},
  };
  for (const auto& c : cases) {
    auto r = parse_model_config(c.text);
    ASSERT_FALSE(r) << c.text;
    // For text after the closing brace only the refusal is checked, not its wording.
    if (!c.sentence.empty()) {
      EXPECT_EQ(r.error().sentence(), c.sentence) << c.text;
    }
  }
}

class WeightsFile : public ::testing::Test {
 protected:
  // Must stay above the file path, whose initialiser uses it; members are initialised in the order
  // they are declared.
  fs::path dir = testing::test_dir("pelimo");
  fs::path file = dir / "model.safetensors";
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }
};

TEST_F(WeightsFile, MapsTensorsInPlace) {
  // Tensor b has no dimensions, which makes it a scalar: the empty product is 1, so it holds one
  // value.
  testing::write_bytes(file, testing::safetensors_bytes({{"a", {2, 3}, {1, 2, 3, 4, 5, 6}}, {"b", {}, {7}}}));
  auto st = SafeTensors::open(file);
  ASSERT_TRUE(st) << st.error().sentence();
  const TensorView* a = st->find("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->shape, (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(std::vector<float>(a->data.begin(), a->data.end()), (std::vector<float>{1, 2, 3, 4, 5, 6}));
  ASSERT_NE(st->find("b"), nullptr);
  EXPECT_EQ(st->find("b")->data[0], 7.0f);
  EXPECT_EQ(st->find("c"), nullptr);
}

// Writes a file whose header is `header` (padded to 8) followed by `data_bytes` bytes.
std::string with_header(const std::string& header, std::size_t data_bytes) {
  // The padding keeps the data at a multiple of 8 from the start of the file, so a tensor's
  // alignment depends only on its offsets.
  std::string text = header;
  while (text.size() % 8 != 0) text += ' ';
  std::string out(8, '\0');
  // The length goes first as eight bytes, lowest byte first, and counts the padding: "[1]" becomes
  // 8 characters, giving 08 and seven zeros.
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((text.size() >> (8 * i)) & 0xff);
  return out + text + std::string(data_bytes, '\0');
}

TEST_F(WeightsFile, DamagedFilesGiveASentence) {
  const std::string good = testing::safetensors_bytes({{"a", {2, 3}, {1, 2, 3, 4, 5, 6}}});
  std::string huge_length = good;
  // This is the highest byte of the length, so the header claims at least 0x7f << 56 bytes.
  huge_length[7] = '\x7f';
  std::string short_length = good;
  // Lowering the low byte makes the header end in the middle of its JSON text.
  short_length[0] = 3;
  struct Case {
    std::string name, bytes, sentence;
  };
  // Each header is meant to break one rule and pass those checked before it. In the overflow case
  // 2^32 × 2^32 wraps to 0 in 64 bits, which would match the empty range [0,0] if the product were
  // not checked. The misaligned range [1,5] has the right four bytes and lies within the data, but
  // a float cannot start at offset 1. The shape [3] needs 12 bytes where the offsets give 8.
  const Case cases[] = {
      {"empty", "", "the weights file is damaged: it is empty"},
      {"five bytes", "\x10\0\0\0\0", "the weights file is damaged: it is shorter than its header length"},
      {"header length beyond the cap", huge_length, "the weights file is damaged: its header is too long"},
      {"truncated in the header", good.substr(0, 20), "the weights file is damaged: it ends inside its header"},
      {"header cut short", short_length, ""},
      {"truncated in the data", good.substr(0, good.size() - 4),
       "the weights file is damaged: tensor a lies past the end of the file"},
      {"header not an object", with_header("[1]", 0), "the weights file is damaged: its header is not an object"},
      {"duplicate key", with_header(R"({"a":{},"a":{}})", 0), ""},
      {"wrong dtype", with_header(R"({"a":{"dtype":"F16","shape":[2],"data_offsets":[0,4]}})", 4),
       "the weights file is damaged: tensor a has the type F16 instead of F32"},
      {"missing offsets", with_header(R"({"a":{"dtype":"F32","shape":[1]}})", 4),
       "the weights file is damaged: tensor a lacks its type, shape or offsets"},
      {"negative dimension", with_header(R"({"a":{"dtype":"F32","shape":[-1],"data_offsets":[0,4]}})", 4),
       "the weights file is damaged: tensor a has an invalid shape"},
      {"three offsets", with_header(R"({"a":{"dtype":"F32","shape":[1],"data_offsets":[0,4,8]}})", 8),
       "the weights file is damaged: tensor a has invalid offsets"},
      {"offsets reversed", with_header(R"({"a":{"dtype":"F32","shape":[1],"data_offsets":[4,0]}})", 8),
       "the weights file is damaged: tensor a lies past the end of the file"},
      {"offset past the end", with_header(R"({"a":{"dtype":"F32","shape":[1],"data_offsets":[8,12]}})", 8),
       "the weights file is damaged: tensor a lies past the end of the file"},
      {"length unlike the shape", with_header(R"({"a":{"dtype":"F32","shape":[3],"data_offsets":[0,8]}})", 8),
       "the weights file is damaged: tensor a has a byte length that does not match its shape"},
      {"shape overflowing",
       with_header(R"({"a":{"dtype":"F32","shape":[4294967296,4294967296],"data_offsets":[0,0]}})", 0),
       "the weights file is damaged: tensor a is too large"},
      {"misaligned", with_header(R"({"a":{"dtype":"F32","shape":[1],"data_offsets":[1,5]}})", 8),
       "the weights file is damaged: tensor a is not aligned"},
  };
  for (const auto& c : cases) {
    testing::write_bytes(file, c.bytes);
    auto st = SafeTensors::open(file);
    ASSERT_FALSE(st) << c.name;
    // The rest of these sentences is left unchecked; a duplicate key counts as a JSON error too.
    if (c.sentence.empty()) {
      EXPECT_TRUE(st.error().sentence().starts_with("the weights file is damaged: its header is not JSON"))
          << c.name << ": " << st.error().sentence();
    } else {
      EXPECT_EQ(st.error().sentence(), c.sentence) << c.name;
    }
  }
  // A file that cannot be opened reports the system's reason instead of damage.
  auto missing = SafeTensors::open(dir / "absent.safetensors");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().sentence().find("No such file or directory"), std::string::npos);
}

TEST_F(WeightsFile, BuildsAWhisperModelAndNamesAMissingOrMisshapenWeight) {
  const auto config = testing::tiny_config();
  auto tensors = testing::whisper_tensors(config, 1);
  testing::write_bytes(file, testing::safetensors_bytes(tensors));
  {
    // This scope ends before the cases below write over the same path, so the model and the file
    // it took over are gone by then.
    auto st = SafeTensors::open(file);
    ASSERT_TRUE(st) << st.error().sentence();
    auto w = build_weights(config, std::move(st).value());
    ASSERT_TRUE(w) << w.error().sentence();
    ASSERT_EQ(w->decoder_layers.size(), 1u);
    const auto& fc1 = w->decoder_layers[0].mlp.fc1;
    // Rows are outputs and columns inputs: the layer widens 16 values to 64.
    EXPECT_EQ(fc1.rows, 64u);
    EXPECT_EQ(fc1.cols, 16u);
    auto it = std::find_if(tensors.begin(), tensors.end(),
                           [](const NamedTensor& t) { return t.name == "model.decoder.layers.0.fc1.weight"; });
    // Compares bit for bit, four bytes a value, so any conversion or transposition on the way
    // would show.
    EXPECT_EQ(std::memcmp(fc1.data, it->values.data(), it->values.size() * 4), 0);
  }

  auto without = tensors;
  std::erase_if(without, [](const NamedTensor& t) { return t.name == "model.encoder.layers.0.self_attn.v_proj.bias"; });
  // [16, 3, 8] and [16, 8, 3] both hold 384 values, so the byte length still fits and the reader
  // accepts the file; only the comparison with the configuration can tell them apart.
  auto misshapen = tensors;
  for (auto& t : misshapen)
    if (t.name == "model.encoder.conv1.weight") t.shape = {16, 3, 8};
  auto other_config = config;
  // The file has weights for encoder layer 0 alone, so asking for two layers fails at the first
  // tensor looked up in layer 1.
  other_config.encoder_layers = 2;
  struct Case {
    std::vector<NamedTensor> tensors;
    ModelConfig config;
    std::string sentence;
  };
  const Case cases[] = {
      {without, config, "the weights file lacks the tensor model.encoder.layers.0.self_attn.v_proj.bias"},
      {misshapen, config, "the tensor model.encoder.conv1.weight has the shape [16, 3, 8] instead of [16, 8, 3]"},
      {tensors, other_config, "the weights file lacks the tensor model.encoder.layers.1.self_attn_layer_norm.weight"},
  };
  for (const auto& c : cases) {
    testing::write_bytes(file, testing::safetensors_bytes(c.tensors));
    auto st = SafeTensors::open(file);
    // All three files are well formed, so opening must succeed and the refusal must come from
    // build_weights.
    ASSERT_TRUE(st) << st.error().sentence();
    auto w = build_weights(c.config, std::move(st).value());
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().sentence(), c.sentence);
  }
}

}  // namespace
}  // namespace pelimo::local
