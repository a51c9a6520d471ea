#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <optional>

#include "http_transfer.hpp"

namespace tarvo::core::remote_detail {

namespace {

constexpr std::uint64_t kFirstReserveLimit = 67'108'864;
// Receive buffer per read: large when nothing throttles (loopback and fast links), small with a
// limit so the bucket is fed in even steps.
constexpr long kFastBuffer = 512 * 1024;
constexpr long kThrottledBuffer = 16 * 1024;
constexpr int kPollMs = 100;

struct Attempt {
  CURL* easy;
  const std::string& shown_url;
  const TransferControl& control;
  const ProgressDelta& progress;
  const AttemptSettings& settings;
  AttemptTally& tally;

  Bytes body;
  // Exact length the 2xx response announced; -1 when it gave none.
  curl_off_t declared = -1;
  bool accepted_head = false;
  bool heard_from_server = false;
  Clock::time_point last_progress;
  std::optional<CoreError> failure;
  // Head and body bytes of every answer so far, and the least-speed window: where it began,
  // what had arrived then, and how long the download limit held the transfer since.
  std::uint64_t received = 0;
  std::optional<Clock::time_point> window_start;
  std::uint64_t received_at_window_start = 0;
  Clock::duration throttled{};

  long response_code() const {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }
  CoreError status_error(long code) const {
    return CoreError::http_status(static_cast<std::uint16_t>(std::clamp<long>(code, 0, 65535)), shown_url);
  }
};

// Called by libcurl for every header line of every response, redirects included.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& a = *static_cast<Attempt*>(user);
  const std::size_t length = size * count;
  a.heard_from_server = true;
  a.last_progress = a.settings.clock.now();
  a.received += length;
  const bool end_of_head = length <= 2 && length > 0 && (data[0] == '\r' || data[0] == '\n');
  if (!end_of_head) return length;
  const long code = a.response_code();
  if (code >= 200 && code < 300) {
    a.accepted_head = true;
    curl_off_t declared = -1;
    curl_easy_getinfo(a.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
    a.declared = declared;
    // A length the caller cannot use ends the attempt before any of the body is read.
    if (declared >= 0 && static_cast<std::uint64_t>(declared) > a.settings.limits.at_most) {
      a.failure = larger_than_expected(a.shown_url, a.settings.limits.at_most);
      return 0;
    }
    try {
      if (declared > 0) {
        a.body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
            {static_cast<std::uint64_t>(declared), kFirstReserveLimit, a.settings.limits.largest()})));
      }
    } catch (const std::bad_alloc&) {
      // The buffer grows as blocks arrive instead.
    }
  } else if (code >= 400 || code < 100) {
    // Interim (1xx) heads are skipped and redirects are libcurl's to follow; anything else ends
    // the attempt before its body is read.
    a.failure = a.status_error(code);
    return 0;
  }
  return length;
}

// Called by libcurl with each received body block of the final response.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& a = *static_cast<Attempt*>(user);
  const std::size_t length = size * count;
  try {
    if (!a.accepted_head) {
      // A 3xx that is not followed still has a body; it is not the file.
      a.failure = a.status_error(a.response_code());
      return 0;
    }
    const BodyLimits& limits = a.settings.limits;
    const std::uint64_t need = static_cast<std::uint64_t>(a.body.size()) + length;
    // Refused before the block is paid for or kept, so the buffer never grows past the limit.
    if (!limits.fits(need)) {
      a.failure = limits.error(a.shown_url, need);
      return 0;
    }
    if (a.settings.limiter != nullptr) {
      // The player's limit is no fault of the mirror: its waits are left out of the speed.
      const Clock::time_point before = a.settings.clock.now();
      auto ok = throttle_bandwidth(*a.settings.limiter, length, a.control);
      a.throttled += a.settings.clock.now() - before;
      if (!ok) {
        a.failure = std::move(ok.error());
        return 0;
      }
    }
    if (need > a.body.capacity()) {
      std::uint64_t want = std::max<std::uint64_t>(need, static_cast<std::uint64_t>(a.body.capacity()) * 2);
      // The announced length sizes the buffer once, so a large body is not copied repeatedly.
      if (a.declared > 0 && static_cast<std::uint64_t>(a.declared) >= need) {
        want = static_cast<std::uint64_t>(a.declared);
      }
      a.body.reserve(static_cast<std::size_t>(std::min(want, limits.largest())));
    }
    a.body.insert(a.body.end(), data, data + length);
    a.tally.bytes += static_cast<std::int64_t>(length);
    a.received += length;
    if (a.progress) a.progress(static_cast<std::int64_t>(length));
    a.last_progress = a.settings.clock.now();
    return length;
  } catch (const std::bad_alloc&) {
    a.failure = CoreError::download(a.shown_url, "out of memory for the body");
    return 0;
  }
}

// libcurl's text for `code`, then its detailed message when it has one; a detail that already
// ends with that text (as libcurl writes a failed connection's) is told alone, not the text twice.
std::string error_chain_text(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  std::string_view more(detail);
  while (!more.empty() && std::isspace(static_cast<unsigned char>(more.back()))) more.remove_suffix(1);
  if (more.size() > text.size() && more.ends_with(": " + text)) return std::string(more);
  if (!more.empty() && more != text) {
    text += ": ";
    text += more;
  }
  return text;
}

std::string seconds_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
  return fmt::format("{} ms", d.count());
}

// False once a whole window since the request was sent received less than the least speed
// asks; a window that received enough starts the next one. Time spent in the download limit's
// waits does not fill a window. Each attempt is held to the whole least speed, however many run
// at once: a mirror that sends a little on each of many connections is as slow as one that
// sends it on one, and a share would let it hold every download while another mirror waits.
bool keeps_least_speed(Attempt& a, Clock::time_point now) {
  const AttemptSettings& settings = a.settings;
  if (settings.least_speed == 0 || settings.speed_window <= std::chrono::milliseconds(0)) return true;
  if (!a.window_start) {
    a.window_start = now;
    a.received_at_window_start = a.received;
    a.throttled = {};
    return true;
  }
  if (now - *a.window_start - a.throttled < settings.speed_window) return true;
  const auto window_ms = static_cast<std::uint64_t>(settings.speed_window.count());
  const std::uint64_t least = settings.least_speed * window_ms / 1000;
  if (a.received - a.received_at_window_start < least) return false;
  a.window_start = now;
  a.received_at_window_start = a.received;
  a.throttled = {};
  return true;
}

}  // namespace

std::unique_ptr<HttpTransfer> HttpTransfer::make(const MirrorOptions& options, std::string& failure) {
  std::unique_ptr<HttpTransfer> t(new HttpTransfer);
  t->multi_ = curl_multi_init();
  t->template_ = curl_easy_init();
  if (t->multi_ == nullptr || t->template_ == nullptr) {
    failure = "could not create a transfer handle";
    return nullptr;
  }
  bool listed = true;
  const auto add_header = [&](curl_slist*& list, const char* line) {
    curl_slist* grown = listed ? curl_slist_append(list, line) : nullptr;
    if (grown == nullptr) listed = false;
    else list = grown;
  };
  add_header(t->plain_headers_, "Accept: */*");
  add_header(t->no_cache_headers_, "Accept: */*");
  add_header(t->no_cache_headers_, "Cache-Control: no-cache");
  add_header(t->no_cache_headers_, "Pragma: no-cache");
  if (!listed) {
    failure = "out of memory";
    return nullptr;
  }
  CURL* e = t->template_;
  CURLcode rc = CURLE_OK;
  const auto set = [&](auto option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, option, value);
  };
  // Only web protocols, also after a redirect (a mirror must not send us to file:// or others),
  // and TLS verified. The stall bound is this client's own (see http_get), not libcurl's.
  WebClientSetup setup;
  setup.error_buffer = t->error_buffer_;
  setup.connect_timeout = options.connect_timeout;
  setup.max_redirects = 10;
  rc = set_up_web_client(e, setup);
  set(CURLOPT_USERAGENT, "TarvoLauncher/0.1.0");
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  // A cancel during a name lookup must not wait for the lookup thread to finish.
  set(CURLOPT_QUICK_EXIT, 1L);
  if (rc != CURLE_OK) {
    failure = curl_easy_strerror(rc);
    return nullptr;
  }
  // Idle connections kept by this handle between fetches.
  curl_multi_setopt(t->multi_, CURLMOPT_MAXCONNECTS, 32L);
  return t;
}

CURL* HttpTransfer::begin_attempt() {
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  easy_ = curl_easy_duphandle(template_);
  return easy_;
}

HttpTransfer::~HttpTransfer() {
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  if (template_ != nullptr) curl_easy_cleanup(template_);
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
  curl_slist_free_all(plain_headers_);
  curl_slist_free_all(no_cache_headers_);
}

Result<Bytes> http_get(HttpTransfer& transfer, const std::string& url, bool no_cache, const TransferControl& control,
                       const ProgressDelta& progress, AttemptTally& tally, const AttemptSettings& settings) {
  const std::string shown_url = without_user_info(url);
  if (transfer.begin_attempt() == nullptr) {
    return std::unexpected(CoreError::download(shown_url, "could not create a transfer handle"));
  }
  Clock& clock = settings.clock;
  Attempt a{transfer.easy(), shown_url, control, progress, settings, tally, {}, -1, false, false, clock.now(),
            std::nullopt};

  CURL* e = transfer.easy();
  const bool throttled = settings.limiter != nullptr && settings.limiter->rate() != 0;
  transfer.error_buffer()[0] = '\0';
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, transfer.headers(no_cache));
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, throttled ? kThrottledBuffer : kFastBuffer);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &a);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &a);

  if (const CURLMcode mc = curl_multi_add_handle(transfer.multi(), e); mc != CURLM_OK) {
    return std::unexpected(CoreError::download(shown_url, curl_multi_strerror(mc)));
  }
  struct Detach {
    HttpTransfer& t;
    ~Detach() { curl_multi_remove_handle(t.multi(), t.easy()); }
  } detach{transfer};

  // The stall timer starts once the request is on its way; connecting has its own time-out.
  const Clock::time_point started = clock.now();
  bool request_sent = false;
  std::optional<CURLcode> outcome;
  for (;;) {
    if (control.cancelled()) return std::unexpected(CoreError::cancelled());
    int running = 0;
    if (const CURLMcode mc = curl_multi_perform(transfer.multi(), &running); mc != CURLM_OK) {
      return std::unexpected(CoreError::download(shown_url, curl_multi_strerror(mc)));
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(transfer.multi(), &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) outcome = msg->data.result;
    }
    if (outcome) break;

    const Clock::time_point now = clock.now();
    if (!request_sent) {
      curl_off_t pretransfer = 0;
      curl_easy_getinfo(e, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
      if (pretransfer > 0 || a.heard_from_server) {
        request_sent = true;
        if (!a.heard_from_server) a.last_progress = now;
      }
    }
    if (request_sent && !keeps_least_speed(a, now)) {
      tally.too_slow = true;
      return std::unexpected(CoreError::download(
          shown_url, fmt::format("arrived slower than {} bytes per second over {}", settings.least_speed,
                                 seconds_text(settings.speed_window))));
    }
    const bool stalled = request_sent ? now - a.last_progress > settings.stall_timeout
                                      : now - started > settings.connect_timeout + settings.stall_timeout;
    if (stalled) {
      return std::unexpected(CoreError::download(
          shown_url, fmt::format("operation timed out: nothing received for {}", seconds_text(settings.stall_timeout))));
    }
    if (const CURLMcode mc = curl_multi_poll(transfer.multi(), nullptr, 0, kPollMs, nullptr); mc != CURLM_OK) {
      return std::unexpected(CoreError::download(shown_url, curl_multi_strerror(mc)));
    }
  }

  if (a.failure) return std::unexpected(std::move(*a.failure));
  const CURLcode code = *outcome;
  if (code == CURLE_OK) {
    const long status = a.response_code();
    if (status < 200 || status >= 300) return std::unexpected(a.status_error(status));
    if (a.declared >= 0 && a.body.size() != static_cast<std::uint64_t>(a.declared)) {
      return std::unexpected(CoreError::download(shown_url, connection_closed_early()));
    }
    return std::move(a.body);
  }
  if (code == CURLE_PARTIAL_FILE && a.declared >= 0) {
    return std::unexpected(CoreError::download(shown_url, connection_closed_early()));
  }
  return std::unexpected(CoreError::download(shown_url, error_chain_text(code, transfer.error_buffer())));
}

}  // namespace tarvo::core::remote_detail
