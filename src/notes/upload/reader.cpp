/*
 * Decodes a media file step by step into 16 kHz mono blocks. `open` feeds the file to the demuxer
 * through its own read and seek callbacks, accepts only listed containers, picks the first usable
 * audio track and sets up one of two decoders: libopus for Opus, libavcodec for the rest. `next`
 * then pulls packets, decodes them and pushes the mono samples through the resampler until a block
 * is full. Decoders, buffers and resampler live in one heap-allocated state and carry over from
 * block to block, so packets must be taken in order.
 */
#include "notes/upload/reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/avutil.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <opus/opus.h>
}

#include "notes/upload/opus_packet.h"
#include "util/unicode.h"

namespace pelimo::upload {

namespace {

constexpr int READ_BUFFER = 65'536;
constexpr int OPUS_RATE = 48'000;
constexpr std::size_t OPUS_BUFFER = 5'760;  // 120 ms at 48 kHz, the longest packet

// The containers we read; nothing else is probed for or opened, also not from
// inside a file (playlists, references to other files).
constexpr const char* CONTAINERS = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,ogg,wav,flac,mp3,aac";
// The decoders the stream analysis may open.
constexpr const char* DECODERS =
    "aac,aac_fixed,mp3,mp3float,flac,vorbis,alac,pcm_s16le,pcm_s16be,pcm_s24le,pcm_s24be,pcm_s32le,pcm_s32be,"
    "pcm_f32le,pcm_f32be,pcm_f64le,pcm_f64be,pcm_u8,pcm_s8,pcm_u16le,pcm_u16be,pcm_u24le,pcm_u24be,pcm_u32le,"
    "pcm_u32be,pcm_s64le,pcm_s64be,pcm_alaw,pcm_mulaw";
// A content score above which the probe trusts its answer (the library's
// "retry" threshold): a file that only matches by its name is not read.
constexpr int MIN_SCORE = AVPROBE_SCORE_RETRY;

// Opus is absent because `open` handles it before asking here.
bool decodable(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_VORBIS:
    case AV_CODEC_ID_ALAC: return true;
    default: return id >= AV_CODEC_ID_FIRST_AUDIO && id < AV_CODEC_ID_ADPCM_IMA_QT;  // the PCM family
  }
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const text::Decoded d = text::decode(s, i);
    // A genuine U+FFFD in the text takes three bytes, so only a replacement of length 1 marks a
    // broken byte.
    if (d.cp == text::kReplacement && d.len == 1) return false;
    i += d.len;
  }
  return true;
}

Error cant_read() { return Error(std::string(CANT_READ)); }

struct FileSource {
  std::FILE* file = nullptr;
  ~FileSource() {
    if (file) std::fclose(file);
  }
};

int read_file(void* opaque, std::uint8_t* buf, int size) {
  auto* source = static_cast<FileSource*>(opaque);
  const std::size_t got = std::fread(buf, 1, static_cast<std::size_t>(size), source->file);
  // A short read is delivered first; the error or end behind it is reported on the following call.
  // The end needs its own code, not 0.
  if (got > 0) return static_cast<int>(got);
  return std::ferror(source->file) ? AVERROR(EIO) : AVERROR_EOF;
}

std::int64_t seek_file(void* opaque, std::int64_t offset, int whence) {
  auto* source = static_cast<FileSource*>(opaque);
  // The library is asking for the file's size, not for a move, so the position is put back
  // afterwards.
  if (whence & AVSEEK_SIZE) {
    const off_t here = ftello(source->file);
    if (fseeko(source->file, 0, SEEK_END) != 0) return -1;
    const off_t size = ftello(source->file);
    if (fseeko(source->file, here, SEEK_SET) != 0) return -1;
    return size;
  }
  if (fseeko(source->file, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE) != 0) return -1;
  return ftello(source->file);
}

// How decoded frames become 32-bit floats: the library's usual scaling of
// each sample format to -1..1.
float sample_at(const AVFrame& frame, int channel, int index) {
  const auto fmt = static_cast<AVSampleFormat>(frame.format);
  const bool planar = av_sample_fmt_is_planar(fmt);
  const int channels = frame.ch_layout.nb_channels;
  // Planar sound has one buffer per channel; interleaved sound has a single one. In interleaved
  // stereo, channel 1 of sample 3 sits at 3 * 2 + 1 = 7.
  const std::uint8_t* base = planar ? frame.extended_data[channel] : frame.extended_data[0];
  const std::size_t at =
      planar ? static_cast<std::size_t>(index)
             : static_cast<std::size_t>(index) * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel);
  switch (av_get_packed_sample_fmt(fmt)) {
    // Unsigned bytes have their silence at 128: 0 becomes -1 and 128 becomes 0.
    case AV_SAMPLE_FMT_U8: return (static_cast<float>(base[at]) - 128.0f) / 128.0f;
    case AV_SAMPLE_FMT_S16: return static_cast<float>(reinterpret_cast<const std::int16_t*>(base)[at]) / 32'768.0f;
    case AV_SAMPLE_FMT_S32:
      return static_cast<float>(static_cast<double>(reinterpret_cast<const std::int32_t*>(base)[at]) / 2'147'483'648.0);
    case AV_SAMPLE_FMT_S64:
      return static_cast<float>(static_cast<double>(reinterpret_cast<const std::int64_t*>(base)[at]) /
                                9'223'372'036'854'775'808.0);
    case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float*>(base)[at];
    case AV_SAMPLE_FMT_DBL: return static_cast<float>(reinterpret_cast<const double*>(base)[at]);
    default: return 0;
  }
}

}  // namespace

// The I/O context keeps a pointer to `source`, so the state must stay at one address. Moving a
// Reader moves only the owning pointer and keeps that true.
struct Reader::State {
  FileSource source;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* decoder = nullptr;  // general sound
  OpusDecoder* opus = nullptr;        // Opus sound
  std::vector<float> opus_buffer;
  // Opus samples still to be thrown away at the start of the stream.
  std::uint32_t pre_skip = 0;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<float> mono;
  int track = -1;
  bool drained = false;  // the decoder was flushed at the end of the stream
  Resampler resampler{1.0};

  ~State() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    if (opus) opus_decoder_destroy(opus);
    avcodec_free_context(&decoder);
    // The demuxer goes before the I/O context it reads through. The custom-I/O flag keeps it from
    // closing that context, which is freed below.
    avformat_close_input(&format);
    // Freed through the context because the library may have replaced the buffer that `open`
    // allocated. The file itself closes last, when `source` is destroyed.
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
  }

  // Mixes the decoded frame down and resamples it into the block.
  void take_frame(Block& block) {
    // At least 1, so a frame that names no channels gives silence and not a division by zero.
    // Dividing by the count keeps the mix in range: 0.5 and -0.1 give 0.2.
    const int channels = std::max(frame->ch_layout.nb_channels, 1);
    mono.resize(static_cast<std::size_t>(frame->nb_samples));
    const int available = frame->ch_layout.nb_channels;
    for (int i = 0; i < frame->nb_samples; ++i) {
      float sum = 0;
      for (int c = 0; c < available; ++c) sum += sample_at(*frame, c, i);
      mono[static_cast<std::size_t>(i)] = sum / static_cast<float>(channels);
    }
    resampler.push(mono, block);
  }

  // Receives every frame the decoder has ready. False when it failed in a
  // way that ends the reading.
  bool receive_frames(Block& block) {
    for (;;) {
      const int got = avcodec_receive_frame(decoder, frame);
      // Either the decoder wants another packet or it is fully flushed; both are normal ends of
      // this loop.
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
      if (got == AVERROR_INVALIDDATA || got == AVERROR(EIO)) continue;  // a damaged frame is skipped
      if (got < 0) return false;
      take_frame(block);
      av_frame_unref(frame);
    }
  }

  bool decode_general(Block& block) {
    const int sent = avcodec_send_packet(decoder, packet);
    // A damaged packet doesn't end the reading; frames from earlier packets may still be waiting.
    // Emptying the decoder after each send also makes room for the next packet.
    if (sent == AVERROR_INVALIDDATA || sent == AVERROR(EIO)) return receive_frames(block);
    if (sent < 0 && sent != AVERROR(EAGAIN)) return false;
    return receive_frames(block);
  }

  void decode_opus(Block& block) {
    const std::span<const std::uint8_t> bytes(packet->data, static_cast<std::size_t>(packet->size));
    const std::uint32_t announced = opus_packet_samples(bytes);
    // The announced length is checked against the buffer before decoding, so a packet without a
    // usable length is skipped.
    if (announced == 0 || announced > OPUS_BUFFER) return;
    const int decoded =
        opus_decode_float(opus, packet->data, packet->size, opus_buffer.data(), static_cast<int>(announced), 0);
    if (decoded < 0) return;
    const std::uint32_t n = std::min(announced, static_cast<std::uint32_t>(decoded));
    // The skip may span several packets. With 312 to skip, a first packet of 960 samples keeps
    // 648; with 3840, four such packets vanish whole.
    const std::uint32_t dropped = std::min(n, pre_skip);
    pre_skip -= dropped;
    resampler.push(std::span<const float>(opus_buffer.data() + dropped, n - dropped), block);
  }

  // At the end of the stream: whatever the decoder still holds.
  bool drain(Block& block) {
    // Opus has no `decoder` and holds nothing back. The flag lets `next` be called again after the
    // end without a second flush.
    if (drained || !decoder) return true;
    drained = true;
    // A null packet tells the decoder that no more input follows, which releases its delayed
    // frames.
    if (avcodec_send_packet(decoder, nullptr) < 0) return true;
    return receive_frames(block);
  }
};

Reader::Reader(std::unique_ptr<State> state, std::optional<double> duration)
    : state_(std::move(state)), duration_(duration) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

std::string extension_hint(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  if (ext.empty()) return {};
  // Removes the dot, so "Talk.M4A" gives "m4a".
  ext.erase(0, 1);
  if (!valid_utf8(ext)) return {};
  return text::ascii_lower(ext);
}

Result<Reader> open(const std::filesystem::path& path) {
  // Damaged files are expected here; the library's own complaints would only
  // fill standard error.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  // From here each early return frees whatever was set up so far through the state's destructor.
  auto state = std::make_unique<Reader::State>();
  if (!state->packet || !state->frame) return cant_read();
  state->source.file = std::fopen(path.c_str(), "rb");
  if (!state->source.file) return Error(std::string(CANT_OPEN));
  // Reading a directory "succeeds" with fopen; it is not a file we can open.
  if (std::fgetc(state->source.file) == EOF && std::ferror(state->source.file)) return Error(std::string(CANT_OPEN));
  // Puts back the byte the test above consumed; the probe must see the file from its start.
  std::rewind(state->source.file);

  auto* buffer = static_cast<std::uint8_t*>(av_malloc(READ_BUFFER));
  if (!buffer) return cant_read();
  state->io = avio_alloc_context(buffer, READ_BUFFER, 0, &state->source, read_file, nullptr, seek_file);
  if (!state->io) {
    // The context never took ownership, so the buffer is still ours to free.
    av_free(buffer);
    return cant_read();
  }

  const std::string ext = extension_hint(path);
  // Only the extension is passed on, under a made-up name; the real path stays out of the library.
  const std::string hint = ext.empty() ? std::string() : "recording." + ext;
  const AVInputFormat* container = nullptr;
  const int score = av_probe_input_buffer2(state->io, &container, hint.c_str(), nullptr, 0, 0);
  // A container's name can be a list of its own, such as "matroska,webm"; one shared entry is
  // enough.
  if (score <= MIN_SCORE || !container || av_match_list(container->name, CONTAINERS, ',') <= 0) return cant_read();

  state->format = avformat_alloc_context();
  if (!state->format) return cant_read();
  state->format->pb = state->io;
  state->format->flags |= AVFMT_FLAG_CUSTOM_IO;
  state->format->format_whitelist = av_strdup(CONTAINERS);
  state->format->codec_whitelist = av_strdup(DECODERS);
  // All bytes come through the callbacks, so no protocol is needed, and a file that refers to
  // another can't have it opened.
  state->format->protocol_whitelist = av_strdup("none");
  if (avformat_open_input(&state->format, hint.c_str(), container, nullptr) < 0) {
    state->format = nullptr;  // freed by the failed open
    return cant_read();
  }
  if (avformat_find_stream_info(state->format, nullptr) < 0) return cant_read();

  const AVStream* track = nullptr;
  for (unsigned i = 0; i < state->format->nb_streams; ++i) {
    const AVStream* s = state->format->streams[i];
    // The rate must be positive because lengths and the resampling ratio are computed from it.
    if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && s->codecpar->codec_id != AV_CODEC_ID_NONE &&
        s->codecpar->sample_rate > 0) {
      track = s;
      break;
    }
  }
  if (!track) return Error(std::string(NO_SOUND));
  state->track = track->index;
  const AVCodecParameters& params = *track->codecpar;

  // The track's length in its own samples, when the container states it.
  const int track_rate = params.codec_id == AV_CODEC_ID_OPUS ? OPUS_RATE : params.sample_rate;
  std::optional<std::int64_t> frames;
  // With a time base of 1/1000, a duration of 90,500 at 44,100 Hz becomes 3,991,050 samples.
  if (track->duration != AV_NOPTS_VALUE && track->duration > 0)
    frames = av_rescale_q(track->duration, track->time_base, AVRational{1, track_rate});

  std::optional<double> duration;
  if (params.codec_id == AV_CODEC_ID_OPUS) {
    // The skip is a little-endian 16-bit number at bytes 10 and 11, hence the minimum of 12 bytes:
    // 0x38 0x01 reads as 312.
    if (params.extradata_size >= 12 && std::memcmp(params.extradata, "OpusHead", 8) == 0)
      state->pre_skip = static_cast<std::uint32_t>(params.extradata[10] | (params.extradata[11] << 8));
    int failure = 0;
    // Created with one channel, so libopus mixes stereo down itself and its output goes straight
    // to the resampler.
    state->opus = opus_decoder_create(OPUS_RATE, 1, &failure);
    if (failure != OPUS_OK || !state->opus) return cant_read();
    state->opus_buffer.assign(OPUS_BUFFER, 0.0f);
    if (frames && (ext == "opus" || ext == "ogg" || ext == "oga")) {
      // The skipped samples are never heard, so they don't count: 480,312 minus 312 is 480,000, or
      // 10 seconds.
      const std::int64_t kept = std::max<std::int64_t>(*frames - static_cast<std::int64_t>(state->pre_skip), 0);
      if (kept > 0) duration = static_cast<double>(kept) / OPUS_RATE;
    }
    // 48 kHz in, 16 kHz out.
    state->resampler = Resampler(3.0);
  } else {
    if (!decodable(params.codec_id)) return cant_read();
    const AVCodec* codec = avcodec_find_decoder(params.codec_id);
    if (!codec) return cant_read();
    state->decoder = avcodec_alloc_context3(codec);
    if (!state->decoder || avcodec_parameters_to_context(state->decoder, &params) < 0) return cant_read();
    state->decoder->err_recognition = 0;
    if (avcodec_open2(state->decoder, codec, nullptr) < 0) return cant_read();
    // For other extensions, such as "mp3", the duration stays empty; `measure` finds the length by
    // decoding instead.
    constexpr std::array trusted{"flac", "m4a", "mp4", "mov", "m4v", "wav"};
    if (frames && std::find(trusted.begin(), trusted.end(), ext) != trusted.end()) {
      const double seconds = static_cast<double>(*frames) / params.sample_rate;
      if (seconds > 0) duration = seconds;
    }
    state->resampler = Resampler(params.sample_rate / OUTPUT_RATE);
  }
  return Reader(std::move(state), duration);
}

Result<std::optional<Block>> Reader::next() {
  State& s = *state_;
  Block block;
  block.reserve(BLOCK_RESERVE);
  // Checked between packets, and a packet is never split, so a block can run past BLOCK_SAMPLES.
  while (block.size() < BLOCK_SAMPLES) {
    const int read = av_read_frame(s.format, s.packet);
    if (read == AVERROR(EAGAIN)) continue;
    // A read error counts as the end, so what was decoded before it is kept. The remainder goes
    // out as a last short block, and the call after that returns nothing.
    if (read == AVERROR_EOF || read == AVERROR(EIO)) {
      if (!s.drain(block)) return cant_read();
      if (block.empty()) return std::optional<Block>();
      return std::optional<Block>(std::move(block));
    }
    if (read < 0) return cant_read();
    // Packets of video and other tracks are released unread.
    if (s.packet->stream_index != s.track) {
      av_packet_unref(s.packet);
      continue;
    }
    bool fine = true;
    if (s.opus) {
      if (s.packet->size > 0) s.decode_opus(block);
    } else {
      fine = s.decode_general(block);
    }
    av_packet_unref(s.packet);
    if (!fine) return cant_read();
  }
  return std::optional<Block>(std::move(block));
}

Result<double> measure(const std::filesystem::path& path) {
  auto reader = open(path);
  if (!reader) return reader.error();
  std::uint64_t total = 0;
  for (;;) {
    auto block = reader->next();
    if (!block) return block.error();
    if (!*block) break;
    // Counts output samples, so 40,000 of them make 2.5 seconds. Blocks are dropped as they come,
    // which keeps memory use small for long files.
    total += (*block)->size();
  }
  return static_cast<double>(total) / OUTPUT_RATE;
}

}  // namespace pelimo::upload
