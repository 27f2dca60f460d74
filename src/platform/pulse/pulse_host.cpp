/*
 * Talks to the PulseAudio server to list sound devices, record from them and tell which programs
 * are using a microphone. Queries open a short-lived connection, send asynchronous requests and
 * sleep on the event loop until the library's callbacks have filled a local struct. Recording gets
 * a connection of its own, whose event thread delivers the data after the stream has been
 * connected and then started. Device ids carry a prefix that says whether the rest names a source
 * or a sink, and recording a sink means recording its monitor source. The microphone scan alone
 * keeps its connection between calls, guarded by a mutex.
 */
#include "platform/pulse/pulse_host.h"

#include <pulse/pulseaudio.h>

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

namespace pelimo::platform::audio {
namespace {

// The prefix is part of the public device id, so a source and a sink of the same name stay
// distinct. "source:mic0" stands for the server's source "mic0"; the lookups below strip the
// prefix before they compare or connect.
constexpr std::string_view kSourcePrefix = "source:";
constexpr std::string_view kSinkPrefix = "sink:";

// One connection to the sound server with its own event thread. Callers lock
// the loop around every call into the library, as the threaded main loop
// requires, and wait on it for answers.
class Connection {
 public:
  static Result<std::unique_ptr<Connection>> open() {
    auto c = std::unique_ptr<Connection>(new Connection());
    c->loop_ = pa_threaded_mainloop_new();
    if (!c->loop_) return Error("couldn't create the sound server's event loop");
    c->context_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), "Pelimo");
    if (!c->context_) return Error("couldn't create a sound server context");
    // The raw pointer stays valid after `open` returns, because moving the unique_ptr does not
    // move the Connection it owns.
    pa_context_set_state_callback(c->context_, &Connection::on_state, c.get());
    // With PA_CONTEXT_NOAUTOSPAWN a missing server makes the attempt fail instead of starting a
    // new daemon.
    if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return Error(fmt::format("couldn't connect to the sound server: {}", pa_strerror(pa_context_errno(c->context_))));
    if (pa_threaded_mainloop_start(c->loop_) < 0) return Error("couldn't start the sound server's event loop");
    // Set as soon as the thread runs, since the destructor goes by it to lock and stop the loop,
    // also on the error returns below.
    c->started_ = true;
    // Declared after `c`, so an error return releases the lock before the Connection is destroyed;
    // its destructor takes the lock itself and must not stop the loop while it is held.
    Lock lock(*c);
    // The state is checked before waiting, so a change that came before the lock was taken is not
    // missed. `wait` gives up the lock while it sleeps, which lets the event thread advance the
    // state and `on_state` wake this loop.
    for (;;) {
      auto state = pa_context_get_state(c->context_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state))
        return Error(fmt::format("couldn't connect to the sound server: {}", pa_strerror(pa_context_errno(c->context_))));
      c->wait();
    }
    return c;
  }

  // Also cleans up after an `open` that failed halfway: either pointer may be null, and without a
  // running thread there is nothing to lock against or stop. The state callback goes first, so
  // that disconnecting does not call back into an object being destroyed. The loop is stopped
  // after the unlock, because the event thread needs the lock to finish.
  ~Connection() {
    if (context_) {
      if (started_) pa_threaded_mainloop_lock(loop_);
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      if (started_) pa_threaded_mainloop_unlock(loop_);
    }
    if (loop_) {
      if (started_) pa_threaded_mainloop_stop(loop_);
      pa_threaded_mainloop_free(loop_);
    }
  }

  struct Lock {
    explicit Lock(Connection& c) : c_(c) { pa_threaded_mainloop_lock(c_.loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(c_.loop_); }
    Connection& c_;
  };

  pa_context* context() { return context_; }
  // Still connected; the caller does not hold the lock.
  bool ready() {
    Lock lock(*this);
    return pa_context_get_state(context_) == PA_CONTEXT_READY;
  }
  void wait() { pa_threaded_mainloop_wait(loop_); }
  // The 0 means that the event thread does not wait for the woken thread to confirm that it has
  // read its data.
  void signal() { pa_threaded_mainloop_signal(loop_, 0); }
  std::string last_error() { return pa_strerror(pa_context_errno(context_)); }

  // Runs an operation to its end; the caller holds the lock.
  bool finish(pa_operation* op) {
    // The library returns no operation when the request could not be issued; `last_error` then has
    // the reason. True means only that the operation is no longer running: one cancelled by a lost
    // connection ends here too, without its callback having reported success.
    if (!op) return false;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) wait();
    pa_operation_unref(op);
    return true;
  }

 private:
  Connection() = default;
  static void on_state(pa_context*, void* self) { static_cast<Connection*>(self)->signal(); }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool started_ = false;
};

// The format a stream asks for, given the device's own: the server converts
// whatever the device delivers (24-bit, 8-bit, A-law, µ-law...), so the
// capture only ever reads 16-bit integers, or floats where the device offers
// more than 16 bits.
std::optional<SampleFormat> from_pulse(pa_sample_format_t f) {
  switch (f) {
    case PA_SAMPLE_U8:
    case PA_SAMPLE_ALAW:
    case PA_SAMPLE_ULAW:
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE: return SampleFormat::I16;
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE:
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE: return SampleFormat::F32;
    default: return std::nullopt;
  }
}

// Not the inverse of `from_pulse`: it accepts formats that function never proposes, such as I32 or
// U8, for callers that choose their own configuration. The NE variants ask for the byte order of
// this machine, so samples need no swapping.
std::optional<pa_sample_format_t> to_pulse(SampleFormat f) {
  switch (f) {
    case SampleFormat::I16: return PA_SAMPLE_S16NE;
    case SampleFormat::I32: return PA_SAMPLE_S32NE;
    case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
    case SampleFormat::U8: return PA_SAMPLE_U8;
    case SampleFormat::I24: return PA_SAMPLE_S24NE;
    default: return std::nullopt;
  }
}

// A device running at 48000 Hz with 2 channels of PA_SAMPLE_S24LE gives {2, 48000, F32}: channels
// and rate are kept, only the sample format is mapped.
Result<StreamConfig> config_of(const pa_sample_spec& spec) {
  auto format = from_pulse(spec.format);
  if (!format) return Error(fmt::format("unknown sample format {}", pa_sample_format_to_string(spec.format)));
  return StreamConfig{static_cast<std::uint16_t>(spec.channels), spec.rate, *format};
}

struct SourceFacts {
  std::string name;
  std::string description;
  bool monitor = false;
  pa_sample_spec spec{};
};
struct SinkFacts {
  std::string name;
  std::string description;
  std::string monitor_source;
  pa_sample_spec spec{};
};

// Filled by the callbacks on the event thread while the requesting thread waits. `connection` is
// there so that they can wake that thread, and is valid only during the listing.
struct Listing {
  Connection* connection;
  std::vector<SourceFacts> sources;
  std::vector<SinkFacts> sinks;
  std::string default_source;
  std::string default_sink;
};

// Called once per source with `eol` 0, then once more with a nonzero `eol` at the end of the list
// or on an error. Only that last call signals, as the waiter has nothing to do before it. The
// strings belong to the library and last only for the call, so they are copied, with null becoming
// empty.
void on_source(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* l = static_cast<Listing*>(data);
  if (eol == 0 && info)
    l->sources.push_back({info->name ? info->name : "", info->description ? info->description : "",
                          info->monitor_of_sink != PA_INVALID_INDEX, info->sample_spec});
  if (eol != 0) l->connection->signal();
}

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* data) {
  auto* l = static_cast<Listing*>(data);
  if (eol == 0 && info)
    l->sinks.push_back({info->name ? info->name : "", info->description ? info->description : "",
                        info->monitor_source_name ? info->monitor_source_name : "", info->sample_spec});
  if (eol != 0) l->connection->signal();
}

void on_server(pa_context*, const pa_server_info* info, void* data) {
  auto* l = static_cast<Listing*>(data);
  if (info) {
    l->default_source = info->default_source_name ? info->default_source_name : "";
    l->default_sink = info->default_sink_name ? info->default_sink_name : "";
  }
  l->connection->signal();
}

// Everything the host answers from: sources, sinks and the server's defaults.
Result<Listing> list_everything() {
  auto connection = Connection::open();
  if (!connection) return connection.error();
  Listing l{connection->get(), {}, {}, {}, {}};
  // Declared after `connection`, so it is released before the connection is torn down on any
  // return.
  Connection::Lock lock(**connection);
  pa_context* ctx = (*connection)->context();
  if (!(*connection)->finish(pa_context_get_source_info_list(ctx, on_source, &l)) ||
      !(*connection)->finish(pa_context_get_sink_info_list(ctx, on_sink, &l)) ||
      !(*connection)->finish(pa_context_get_server_info(ctx, on_server, &l)))
    return Error(fmt::format("couldn't list the sound devices: {}", (*connection)->last_error()));
  // The connection closes when this function returns, so the pointer must not leave with the
  // listing.
  l.connection = nullptr;
  return l;
}

std::string display_name(const std::string& description, const std::string& name) {
  return description.empty() ? name : description;
}

Device device_of(const SourceFacts& s) {
  return {std::string(kSourcePrefix) + s.name, display_name(s.description, s.name), true, false};
}
Device device_of(const SinkFacts& s) {
  return {std::string(kSinkPrefix) + s.name, display_name(s.description, s.name), false, true};
}

// An input stream on its own connection, so that its callbacks run on a thread
// of their own.
class PulseStream final : public InputStream {
 public:
  PulseStream(std::unique_ptr<Connection> connection, DataCallback on_data, ErrorCallback on_error)
      : connection_(std::move(connection)), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

  ~PulseStream() override {
    {
      // The inner scope ends the lock before the connection is reset: stopping the event thread
      // while holding its lock would hang. For the same reason a stream must not be destroyed from
      // inside its own callbacks, which run on that thread.
      Connection::Lock lock(*connection_);
      if (stream_) {
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
      }
      pa_context_set_state_callback(connection_->context(), nullptr, nullptr);
    }
    connection_.reset();  // stops the event thread: no callback runs after this
  }

  // Returns once the server has accepted the stream, still paused; `play` starts the flow. After a
  // failure the object is only fit to be destroyed, and the destructor copes with a `stream_` that
  // was never created.
  Result<void> connect(const std::string& source, const StreamConfig& config) {
    auto format = to_pulse(config.format);
    if (!format)
      return Error(fmt::format("the sound server can't record in the sample format {}", format_name(config.format)));
    pa_sample_spec spec{*format, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
    if (!pa_sample_spec_valid(&spec)) return Error("invalid stream configuration");
    pa_channel_map map;
    // The "extend" variant fills in auxiliary channels when the channel count has no standard
    // layout, so unusual devices still get a valid map.
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);

    Connection::Lock lock(*connection_);
    stream_ = pa_stream_new(connection_->context(), "Dictation", &spec, &map);
    if (!stream_) return Error(connection_->last_error());
    pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
    pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
    pa_stream_set_overflow_callback(stream_, &PulseStream::on_overflow, this);
    // Replaces the callback that `open` installed. The new one signals as well, so the waits in
    // `finish` and below still wake when the connection fails.
    pa_context_set_state_callback(connection_->context(), &PulseStream::on_context_state, this);
    // Deliveries of about 10 ms, like a device buffer; the server's own
    // default would hand over seconds at a time.
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // These three apply to playback only; -1 leaves them to the server.
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    // For 16-bit mono at 48000 Hz, 10 ms is 480 frames of 2 bytes, so 960 bytes; for stereo floats
    // it is 480 frames of 8 bytes, so 3840.
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10 * PA_USEC_PER_MSEC, &spec));
    // Starting corked keeps data from arriving before `play`. PA_STREAM_ADJUST_LATENCY lets the
    // server reconfigure the device's own latency to match the fragment size.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) return Error(connection_->last_error());
    for (;;) {
      auto state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) return Error(connection_->last_error());
      connection_->wait();
    }
    // From here on failures go to the error callback; until now they were returned to the caller,
    // and reporting them there too would announce them twice. The event thread reads the flag with
    // the loop's lock held, as it is here, so it need not be atomic.
    ready_ = true;
    return ok();
  }

  Result<void> play() override {
    Connection::Lock lock(*connection_);
    // Stays 0 if the operation is cancelled before its callback runs, so that counts as a failure.
    // `done` and `success` can live on the stack because `finish` does not return while the
    // operation is running.
    int success = 0;
    struct Done {
      Connection* c;
      int* success;
    } done{connection_.get(), &success};
    auto cb = [](pa_stream*, int ok, void* d) {
      auto* x = static_cast<Done*>(d);
      *x->success = ok;
      x->c->signal();
    };
    if (!connection_->finish(pa_stream_cork(stream_, 0, cb, &done)) || !success)
      return Error(fmt::format("couldn't start recording: {}", connection_->last_error()));
    return ok();
  }

 private:
  static void on_state(pa_stream* s, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    if (self->ready_ && pa_stream_get_state(s) == PA_STREAM_FAILED)
      self->on_error_(fmt::format("recording stream failed: {}", self->connection_->last_error()));
    self->connection_->signal();
  }
  static void on_context_state(pa_context* c, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    if (self->ready_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(c)))
      self->on_error_(fmt::format("lost the sound server: {}", self->connection_->last_error()));
    self->connection_->signal();
  }
  static void on_overflow(pa_stream*, void* data) {
    static_cast<PulseStream*>(data)->on_error_("input buffer underrun or overrun");
  }
  // Drains what is buffered, on the event thread with the loop's lock held. The bytes belong to
  // the library until `pa_stream_drop`, so the data callback must copy what it wants to keep, and
  // a slow callback holds up the whole connection.
  static void on_read(pa_stream* s, std::size_t, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    while (pa_stream_readable_size(s) > 0) {
      const void* bytes = nullptr;
      std::size_t n = 0;
      // An empty buffer (n of 0) must not be dropped, hence the return. A hole has a null pointer
      // but a nonzero length and does have to be dropped, or the loop would meet it again.
      if (pa_stream_peek(s, &bytes, &n) < 0 || n == 0) return;
      // A hole (no data) in the record buffer carries nothing to deliver.
      if (bytes) self->on_data_(std::span<const std::byte>(static_cast<const std::byte*>(bytes), n));
      pa_stream_drop(s);
    }
  }

  std::unique_ptr<Connection> connection_;
  DataCallback on_data_;
  ErrorCallback on_error_;
  pa_stream* stream_ = nullptr;
  bool ready_ = false;
};

bool starts_with(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

class PulseHost final : public Host {
 public:
  Result<std::vector<Device>> devices() override {
    auto l = list_everything();
    if (!l) return l.error();
    std::vector<Device> out;
    for (const auto& s : l->sources)
      if (!s.monitor) out.push_back(device_of(s));
    for (const auto& s : l->sinks) out.push_back(device_of(s));
    return out;
  }

  // The server's default source, unless it is a monitor: the sound the
  // computer plays is no microphone.
  std::optional<Device> default_input() override {
    auto l = list_everything();
    if (!l) return std::nullopt;
    // There is no fallback to another source: when the default is a monitor or is not listed, the
    // caller gets nullopt.
    for (const auto& s : l->sources)
      if (s.name == l->default_source && !s.monitor) return device_of(s);
    return std::nullopt;
  }

  std::optional<Device> default_output() override {
    auto l = list_everything();
    if (!l) return std::nullopt;
    for (const auto& s : l->sinks)
      if (s.name == l->default_sink) return device_of(s);
    return std::nullopt;
  }

  Result<StreamConfig> default_input_config(const Device& device) override {
    auto l = list_everything();
    if (!l) return l.error();
    if (starts_with(device.id, kSourcePrefix))
      for (const auto& s : l->sources)
        if (device.id.substr(kSourcePrefix.size()) == s.name) return config_of(s.spec);
    return Error(fmt::format("no input device {}", device.id));
  }

  Result<StreamConfig> default_output_config(const Device& device) override {
    auto sink = find_sink(device);
    if (!sink) return sink.error();
    return config_of(sink->spec);
  }

  Result<std::unique_ptr<InputStream>> build_input(const Device& device, const StreamConfig& config,
                                                   DataCallback on_data, ErrorCallback on_error) override {
    std::string source;
    // A source name goes to the server unchecked, and one that has vanished makes `connect` fail.
    // Any other id must name a sink, whose monitor source is then recorded: the sound that the
    // output plays.
    if (starts_with(device.id, kSourcePrefix)) {
      source = device.id.substr(kSourcePrefix.size());
    } else {
      auto sink = find_sink(device);
      if (!sink) return sink.error();
      source = sink->monitor_source;
    }
    auto connection = Connection::open();
    if (!connection) return connection.error();
    auto stream = std::make_unique<PulseStream>(std::move(connection).value(), std::move(on_data), std::move(on_error));
    if (auto r = stream->connect(source, config); !r) return r.error();
    return std::unique_ptr<InputStream>(std::move(stream));
  }

 private:
  Result<SinkFacts> find_sink(const Device& device) {
    auto l = list_everything();
    if (!l) return l.error();
    if (starts_with(device.id, kSinkPrefix))
      for (const auto& s : l->sinks)
        if (device.id.substr(kSinkPrefix.size()) == s.name) return s;
    return Error(fmt::format("no output device {}", device.id));
  }
};

// What the microphone scan reads: which sources are monitors, and every
// recording stream with the source it records from.
struct RecordingFacts {
  Connection* connection;
  std::vector<std::uint32_t> monitors;
  std::vector<std::pair<std::uint32_t, MicUser>> streams;
};

// Programs need not set these properties, so a missing one becomes an empty string rather than an
// error.
std::string property(const pa_proplist* list, const char* key) {
  const char* value = list ? pa_proplist_gets(list, key) : nullptr;
  return value ? value : "";
}

void on_source_index(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* f = static_cast<RecordingFacts*>(data);
  if (eol == 0 && info && info->monitor_of_sink != PA_INVALID_INDEX) f->monitors.push_back(info->index);
  if (eol != 0) f->connection->signal();
}

void on_source_output(pa_context*, const pa_source_output_info* info, int eol, void* data) {
  auto* f = static_cast<RecordingFacts*>(data);
  // A corked stream is paused: it takes nothing from the microphone.
  if (eol == 0 && info && !info->corked)
    f->streams.push_back({info->source, MicUser{property(info->proplist, PA_PROP_APPLICATION_ID),
                                                property(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY)}});
  if (eol != 0) f->connection->signal();
}

}  // namespace

// One entry per recording stream, so a program with two streams appears twice. An empty result
// means either that nobody records or that the server could not be asked.
std::vector<MicUser> mic_users() {
  // The scan runs every second for as long as the program does: it keeps one
  // connection instead of paying each time for a new event thread, the
  // client configuration and the server's handshake. A connection the server
  // dropped (a restart) is replaced at the next scan.
  static std::mutex mu;
  static std::unique_ptr<Connection> kept;
  // Held for the whole scan, so that a second caller cannot replace `kept` while this one is using
  // it.
  std::lock_guard guard(mu);
  if (kept && !kept->ready()) kept.reset();
  if (!kept) {
    auto opened = Connection::open();
    if (!opened) return {};
    kept = std::move(opened.value());
  }
  RecordingFacts f{kept.get(), {}, {}};
  Connection::Lock lock(*kept);
  pa_context* ctx = kept->context();
  if (!kept->finish(pa_context_get_source_info_list(ctx, on_source_index, &f)) ||
      !kept->finish(pa_context_get_source_output_info_list(ctx, on_source_output, &f)))
    return {};
  std::vector<MicUser> out;
  // The filter joins the two lists by source index. With monitors {3} and streams on sources 3 and
  // 1, only the stream on source 1 is returned.
  for (auto& [source, user] : f.streams)
    if (std::find(f.monitors.begin(), f.monitors.end(), source) == f.monitors.end()) out.push_back(std::move(user));
  return out;
}

std::shared_ptr<Host> make_pulse_host() { return std::make_shared<PulseHost>(); }

}  // namespace pelimo::platform::audio
