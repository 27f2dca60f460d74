/*
 * Runs HTTP exchanges on libcurl's multi interface, driven by one worker thread per client.
 * `start` and `stream` set up a Transfer on the caller's thread and submit it to the Engine, whose
 * loop then owns it until it is answered or dropped. A buffered exchange gathers its body in the
 * Transfer and answers through `done`; a streamed one hands its status and pieces to a reader
 * through a StreamState guarded by its mutex. Answers and wake-ups are called with no lock held,
 * so what they run may take one. `send` wraps `start` for coroutines.
 */
#include "cloud/rest/http_client.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <curl/curl.h>
#include <fmt/format.h>

#include "cloud/rest/http_stream_state.h"
#include "pelimo/build_config.h"
#include "util/clock.h"

namespace pelimo::cloud {

namespace asio = boost::asio;

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool header_safe(const std::string& s) {
  // The length 3 is given because the set includes a NUL, where a plain C string would end. A CR
  // or LF inside a value would end the header line early and begin another.
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// One exchange, from set-up to answer. libcurl keeps raw pointers to this object, its error
// buffer, its header list and its body bytes, so a prepared Transfer must stay at one address and
// its request must not change until the handle is freed.
struct Transfer {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  HttpRequest request;
  HttpResponse response;
  bool headers_done = false;  // a final (non-1xx) status line and its headers arrived
  bool saw_location = false;  // the header block being read names a Location
  char errbuf[CURL_ERROR_SIZE] = {};
  HttpClient::Done done;
  // Set for a streamed exchange, which answers through it instead of `done`.
  std::shared_ptr<detail::StreamState> stream;

  // An easy handle must leave the multi handle before it is cleaned up; the engine removes each
  // one it added before the Transfer is destroyed.
  ~Transfer() {
    if (headers) curl_slist_free_all(headers);
    if (easy) curl_easy_cleanup(easy);
  }
};

// A streamed piece goes to the reader, unless a megabyte already waits
// there: then the transfer pauses and libcurl offers the piece again later.
size_t on_stream_body(detail::StreamState& s, char* data, size_t n) {
  std::function<void()> wake;
  {
    std::lock_guard lock(s.mu);
    if (s.abandoned) return 0;  // ends the transfer
    // The limit is tested before the piece is added, so the buffer can pass it by less than one
    // piece: with 1,048,575 bytes waiting, a piece of 16,384 still goes in and makes 1,064,959.
    // The refused piece is not stored here, since libcurl keeps it and delivers it again after the
    // pause.
    if (s.buffered >= detail::StreamState::kHighWater) {
      s.paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    s.pieces.emplace_back(data, n);
    s.buffered += n;
    wake = s.take_waiter();
  }
  if (wake) wake();
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->stream) return on_stream_body(*t->stream, data, size * count);
  t->response.body.append(data, size * count);
  return size * count;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  // Only `text` is folded, so `prefix` must be given in lower case. The cast is needed because
  // std::tolower is undefined for negative char values.
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

void set_stream_head(detail::StreamState& s, Result<std::uint16_t> head) {
  std::function<void()> wake;
  {
    std::lock_guard lock(s.mu);
    // The first head stands, so a reader that has seen a status is not given a different one
    // later.
    if (s.head) return;
    s.head = std::move(head);
    wake = s.take_waiter();
  }
  if (wake) wake();
}

// libcurl passes one header line per call. The Location flag is cleared at each status line and
// judged at the blank line that ends the block. With redirects followed, a 302 with a Location is
// passed over and the 200 after it becomes the head; a 302 without a Location leads nowhere and
// counts as final.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->saw_location = false;
  } else if (starts_with_nocase(line, "location:")) {
    t->saw_location = true;
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    // A redirect that libcurl goes on to follow is not the final answer.
    const bool followed = t->request.follow_redirects && code >= 300 && code < 400 && t->saw_location;
    if (code >= 200 && !followed) {
      t->headers_done = true;
      if (t->stream) set_stream_head(*t->stream, static_cast<std::uint16_t>(code));
    }
  }
  return size * count;
}

// Sets up the easy handle; an error when the request cannot be expressed.
Result<void> prepare(Transfer& t) {
  const auto& r = t.request;
  for (const auto& [name, value] : r.headers) {
    // A colon in the name would move the rest of the name into the value, and libcurl sends custom
    // header lines much as given, so such headers are refused before a handle is made.
    if (!header_safe(name) || !header_safe(value) || name.empty() ||
        name.find(':') != std::string::npos) {
      return Error(fmt::format("header `{}` holds a value that cannot be sent", name));
    }
  }
  t.easy = curl_easy_init();
  if (!t.easy) return Error("couldn't set up the transfer");
  CURL* e = t.easy;
  curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
  // Without this libcurl may use signals to time out name lookups, which does not suit a program
  // with several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  if (r.follow_redirects) {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  } else {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  }
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  if (r.timeout.count() > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout.count()));

  // The method is named on every request: libcurl would otherwise send any
  // request with a body as POST.
  if (r.method == "HEAD") {
    // A HEAD answer may announce a length but carries no body. Naming HEAD as a custom request
    // would leave libcurl waiting for those bytes.
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }
  bool has_content_type = false;
  for (const auto& [name, value] : r.headers) {
    if (curl_strequal(name.c_str(), "Content-Type")) has_content_type = true;
    t.headers = curl_slist_append(t.headers, (name + ": " + value).c_str());
  }
  if (r.body || r.method == "POST") {
    // libcurl does not copy the body, so the pointer must lead into the Transfer. A null pointer
    // would make it ask a read callback for the data, hence a live string with size 0 for a POST
    // without a body.
    const std::string& body = r.body ? *r.body : t.request.url;  // any live string; size 0 below
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
    // The explicit size lets a body contain zero bytes, as audio samples do; libcurl would
    // otherwise measure it with strlen.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body ? body.size() : 0));
    // libcurl would otherwise label the body as a form and hold large bodies
    // back for "100 Continue".
    if (!has_content_type) t.headers = curl_slist_append(t.headers, "Content-Type:");
    t.headers = curl_slist_append(t.headers, "Expect:");
  }
  if (t.headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);
  return ok();
}

std::string transport_error(const Transfer& t, CURLcode code) {
  std::string text = curl_easy_strerror(code);
  if (t.errbuf[0]) text = fmt::format("{} ({})", text, t.errbuf);
  return text;
}

HttpOutcome outcome_of(Transfer& t, CURLcode code) {
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  if (code == CURLE_OK) {
    t.response.status = static_cast<std::uint16_t>(status);
    return std::move(t.response);
  }
  // Once the final headers are in, a transfer error still gives a response: a 200 whose body runs
  // into the time-out keeps status 200 and the part received. The same time-out before the headers
  // is an Error. The status alone can't decide this, as it may belong to a redirect that was being
  // followed.
  if (t.headers_done && status >= 200) {
    t.response.status = static_cast<std::uint16_t>(status);
    t.response.body_complete = false;
    return std::move(t.response);
  }
  return Error(transport_error(t, code));
}

// Ends a streamed exchange: the body is whole, or it broke off (before the
// status arrived, the status itself is the error).
void finish_stream(Transfer& t, Result<void> outcome) {
  auto& s = *t.stream;
  std::function<void()> wake;
  {
    std::lock_guard lock(s.mu);
    if (outcome.ok()) {
      // `status` waits until a head is set, so a transfer that ended well without one must supply
      // it here.
      if (!s.head) {
        long status = 0;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
        s.head = static_cast<std::uint16_t>(status);
      }
      s.ended = true;
    } else {
      if (!s.head) s.head = outcome.error();
      // Pieces already queued are still delivered, since `next` looks at them before it looks at
      // this error.
      s.broke = outcome.error();
    }
    wake = s.take_waiter();
  }
  if (wake) wake();
}

// Answers a transfer that ended with `code`.
void complete(Transfer& t, CURLcode code) {
  if (!t.stream) {
    t.done(outcome_of(t, code));
  } else if (code == CURLE_OK) {
    finish_stream(t, ok());
  } else {
    finish_stream(t, Error(transport_error(t, code)));
  }
}

// Answers a transfer that never ran or was stopped.
void fail(Transfer& t, Error error) {
  if (t.stream) {
    finish_stream(t, std::move(error));
  } else {
    t.done(std::move(error));
  }
}

}  // namespace

// Wakes the worker thread; outlives the engine for streams still held.
struct Waker {
  // Held during the wake-up itself, so the engine's destructor cannot free the multi handle while
  // another thread is using it.
  std::mutex mu;
  CURLM* multi = nullptr;
  void wake() {
    std::lock_guard lock(mu);
    if (multi) curl_multi_wakeup(multi);
  }
};

// One multi handle and the thread that drives it.
struct HttpClient::Engine {
  // Guards `incoming` and `stopping`. `running` is touched by the worker thread alone and needs no
  // lock.
  std::mutex mu;
  std::shared_ptr<Waker> waker = std::make_shared<Waker>();
  std::vector<std::unique_ptr<Transfer>> incoming;
  bool stopping = false;
  CURLM* multi = nullptr;
  std::map<CURL*, std::unique_ptr<Transfer>> running;
  std::thread thread;

  Engine() {
    global_init();
    multi = curl_multi_init();
    waker->multi = multi;
    // Started last, because `run` uses the multi handle at once.
    thread = std::thread([this] { run(); });
  }

  ~Engine() {
    {
      std::lock_guard lock(mu);
      stopping = true;
    }
    // The order matters. `stopping` is already set when the loop wakes, the join lets the worker
    // answer its transfers while the multi handle exists, and the waker is cut off before the
    // clean-up so that a late poke finds null.
    curl_multi_wakeup(multi);
    thread.join();
    {
      std::lock_guard lock(waker->mu);
      waker->multi = nullptr;
    }
    curl_multi_cleanup(multi);
  }

  void submit(std::unique_ptr<Transfer> t) {
    {
      std::lock_guard lock(mu);
      if (!stopping) {
        incoming.push_back(std::move(t));
        t = nullptr;
      }
    }
    if (t) {
      fail(*t, Error("the HTTP client has stopped"));
      return;
    }
    // libcurl remembers a wake-up sent while the loop is busy, so the next poll returns at once
    // instead of waiting out its second.
    curl_multi_wakeup(multi);
  }

  void run() {
    for (;;) {
      std::vector<std::unique_ptr<Transfer>> fresh;
      bool stop;
      {
        std::lock_guard lock(mu);
        // The list and the stop flag are taken under one lock. `submit` refuses transfers once the
        // flag is set, so the list taken with it is the last and none is left behind unanswered.
        fresh.swap(incoming);
        stop = stopping;
      }
      for (auto& t : fresh) {
        CURL* e = t->easy;
        if (curl_multi_add_handle(multi, e) != CURLM_OK) {
          fail(*t, Error("couldn't start the transfer"));
          continue;
        }
        running.emplace(e, std::move(t));
      }
      // Tested after the new transfers have joined `running`, so that the loop below answers those
      // too.
      if (stop) break;
      steer_streams();
      int still = 0;
      curl_multi_perform(multi, &still);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        // The handle and result are copied out first, because removing the handle makes the
        // message invalid.
        CURL* e = msg->easy_handle;
        const CURLcode code = msg->data.result;
        auto it = running.find(e);
        curl_multi_remove_handle(multi, e);
        if (it == running.end()) continue;
        auto t = std::move(it->second);
        running.erase(it);
        complete(*t, code);
      }
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    for (auto& [e, t] : running) {
      curl_multi_remove_handle(multi, e);
      fail(*t, Error("the HTTP client has stopped"));
    }
    running.clear();
  }

  // Drops the streams whose reader has gone and lets paused ones go on once
  // their reader has caught up.
  void steer_streams() {
    for (auto it = running.begin(); it != running.end();) {
      auto& s = it->second->stream;
      bool drop = false, resume = false;
      if (s) {
        std::lock_guard lock(s->mu);
        drop = s->abandoned;
        // Resuming at 524,288 bytes rather than just under the limit keeps a slow reader from
        // causing a pause and a resume for nearly every piece.
        resume = !drop && s->paused && s->buffered < detail::StreamState::kHighWater / 2;
        // Cleared before the pause is lifted: curl_easy_pause may run the body callback at once,
        // and clearing afterwards would erase a pause set by that call.
        if (resume) s->paused = false;
      }
      if (drop) {
        curl_multi_remove_handle(multi, it->first);
        it = running.erase(it);
        continue;
      }
      // Outside the lock: libcurl may hand over the held piece at once.
      if (resume) curl_easy_pause(it->first, CURLPAUSE_CONT);
      ++it;
    }
  }
};

HttpClient::Options default_options() {
  HttpClient::Options o;
  o.api_origin = build::API_ORIGIN;
  o.time_zone = [] { return SystemClock::instance().zone_name(); };
  return o;
}

HttpClient::HttpClient() : HttpClient(default_options()) {}

HttpClient::HttpClient(Options options) : options_(std::move(options)) {
  // Calling an empty std::function throws, so a missing zone reader is replaced by one that
  // answers none.
  if (!options_.time_zone) options_.time_zone = [] { return std::optional<std::string>{}; };
}

HttpClient::~HttpClient() = default;

void HttpClient::start(HttpRequest request, Done done) {
  auto t = std::make_unique<Transfer>();
  t->request = std::move(request);
  t->done = std::move(done);
  // A request that fails set-up is answered on the caller's own thread, before `start` returns,
  // and does not start the worker.
  if (auto prepared = prepare(*t); !prepared) {
    t->done(prepared.error());
    return;
  }
  // The worker thread starts with the first exchange.
  std::call_once(engine_once_, [this] { engine_ = std::make_unique<Engine>(); });
  engine_->submit(std::move(t));
}

std::unique_ptr<HttpStream> HttpClient::stream(HttpRequest request) {
  auto state = std::make_shared<detail::StreamState>();
  auto t = std::make_unique<Transfer>();
  t->request = std::move(request);
  t->stream = state;
  if (auto prepared = prepare(*t); !prepared) {
    // Both are set because `status` reads the head and `next` reads `broke`; no worker will fill
    // this state, so either would otherwise wait for ever.
    state->head = prepared.error();
    state->broke = prepared.error();
    return std::make_unique<HttpStream>(state);
  }
  std::call_once(engine_once_, [this] { engine_ = std::make_unique<Engine>(); });
  // A stream may outlive the engine. Its poke then finds the weak pointer expired or the waker's
  // handle null, and does nothing.
  state->poke = [waker = std::weak_ptr<Waker>(engine_->waker)] {
    if (auto w = waker.lock()) w->wake();
  };
  engine_->submit(std::move(t));
  return std::make_unique<HttpStream>(state);
}

asio::awaitable<HttpOutcome> HttpClient::send(HttpRequest request) {
  auto initiate = [this](auto handler, HttpRequest req) {
    // Keeps the awaiting executor from running out of work and returning while only the worker
    // thread is busy with the exchange.
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    // std::function needs a copyable target and the coroutine's handler can only be moved, so the
    // handler is shared through a pointer.
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    start(std::move(req), [shared, work = std::move(work)](HttpOutcome outcome) mutable {
      auto ex = work.get_executor();
      asio::post(ex, [shared, outcome = std::move(outcome)]() mutable { (*shared)(std::move(outcome)); });
      // Released only after the handler has been posted, so the executor has work at every moment
      // in between.
      work.reset();
    });
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(HttpOutcome)>(
      initiate, asio::use_awaitable, std::move(request));
}

}  // namespace pelimo::cloud
