// Fetching from HTTP mirrors: attempts, back-off, faults, cache busting, limits and cancel.
// Every server here is a real one on 127.0.0.1.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <numeric>
#include <thread>

#include "http_server.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/remote.hpp"
#include "tarvo/platform/system.hpp"

namespace tarvo::core {
namespace {

using std::chrono::milliseconds;
using test::HttpServer;
using test::Reply;

// Time for the source under test. Sleeps (back-off waits, throttling) are recorded and skipped;
// the clock moves only by them and by `advance`, unless `real_time` is set, when it also follows
// the real clock so the stall timer of a transfer can run out. `advance` moves the time of the
// calling thread alone: a test that paces each transfer by the bytes it receives gives every
// fetching thread its own line, whatever the scheduler does.
class TestClock final : public Clock {
 public:
  time_point now() const override {
    std::lock_guard lock(mutex_);
    const auto own = advanced_.find(std::this_thread::get_id());
    return (real_time ? std::chrono::steady_clock::now() : time_point{}) + skipped_ +
           (own != advanced_.end() ? own->second : duration{});
  }
  void sleep_for(duration d) override {
    std::size_t count;
    {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(d);
      skipped_ += d;
      count = sleeps_.size();
    }
    if (after_sleep) after_sleep(count);
  }
  void advance(duration d) {
    std::lock_guard lock(mutex_);
    advanced_[std::this_thread::get_id()] += d;
  }
  std::vector<duration> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  std::function<void(std::size_t)> after_sleep;
  bool real_time = false;

 private:
  mutable std::mutex mutex_;
  duration skipped_{};
  std::map<std::thread::id, duration> advanced_;
  std::vector<duration> sleeps_;
};

// A mirror source wired to a skipping clock and a fixed jitter, which also marks where each
// back-off wait begins so the waits can be read back one by one.
struct Harness {
  TestClock clock;
  std::uint32_t jitter = 123;
  std::vector<std::size_t> wait_starts;
  MirrorOptions options;

  Harness() {
    options.clock = &clock;
    options.connect_timeout = milliseconds(2'000);
    options.stall_timeout = milliseconds(2'000);
    options.jitter = [this] {
      wait_starts.push_back(clock.sleeps().size());
      return jitter;
    };
  }

  std::shared_ptr<MirrorSource> source(std::vector<std::string> mirrors, std::uint32_t attempts,
                                       BandwidthLimiterPtr limiter = nullptr) {
    auto s = build_http_client(std::move(mirrors), std::move(limiter), attempts, options);
    EXPECT_TRUE(s) << s.error().display();
    return s ? *s : nullptr;
  }

  // Total of each back-off wait, in order.
  std::vector<Clock::duration> waits() const {
    const auto all = clock.sleeps();
    std::vector<Clock::duration> out;
    for (std::size_t k = 0; k < wait_starts.size(); ++k) {
      const std::size_t end = k + 1 < wait_starts.size() ? wait_starts[k + 1] : all.size();
      out.push_back(std::accumulate(all.begin() + static_cast<std::ptrdiff_t>(wait_starts[k]),
                                    all.begin() + static_cast<std::ptrdiff_t>(end), Clock::duration{}));
    }
    return out;
  }
};

struct Fetched {
  Result<Bytes> result = std::unexpected(CoreError::cancelled());
  std::vector<std::int64_t> deltas;
  std::vector<std::string> warnings;

  std::int64_t delta_sum() const { return std::accumulate(deltas.begin(), deltas.end(), std::int64_t{0}); }
};

Fetched fetch(DownloadSource& source, std::string_view path, bool no_cache = false,
              const TransferControl& control = TransferControl{}, std::function<void(std::int64_t)> on_delta = {},
              std::uint64_t at_most = kAnySize) {
  log::Capture capture;
  Fetched f;
  f.result = source.fetch(
      path, no_cache, control,
      [&](std::int64_t d) {
        f.deltas.push_back(d);
        if (on_delta) on_delta(d);
      },
      at_most);
  for (const auto& line : capture.lines()) {
    EXPECT_EQ(line.target, "tarvo_core::remote");
    EXPECT_EQ(line.level, log::Level::Warn);
    f.warnings.push_back(line.message);
  }
  return f;
}

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
  return s;
}

std::string text(const Bytes& b) { return {b.begin(), b.end()}; }

milliseconds ms(std::int64_t n) { return milliseconds(n); }

// A loopback port where nothing listens: connecting is refused at once.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~RefusingPort() { ::close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

TEST(Mirror, UnavailableFirstMirrorThenTheSecondServes) {
  HttpServer first, second;
  first.always("/d/file.bin", Reply::status(503, "busy"));
  const std::string body = pattern(5000);
  second.put("/d/file.bin", body);
  Harness h;
  auto source = h.source({first.url(), second.url()}, 6);

  const Fetched f = fetch(*source, "d/file.bin");
  ASSERT_TRUE(f.result) << f.result.error().display();
  EXPECT_EQ(text(*f.result), body);
  EXPECT_EQ(f.delta_sum(), 5000);
  EXPECT_EQ(f.warnings, (std::vector<std::string>{"attempt 1 for d/file.bin failed: download server answered HTTP 503 for " +
                                                  first.url() + "/d/file.bin"}));
  EXPECT_EQ(h.waits(), (std::vector<Clock::duration>{ms(400 + 123)}));
  EXPECT_EQ(first.count("/d/file.bin"), 1u);
  EXPECT_EQ(second.count("/d/file.bin"), 1u);
}

TEST(Mirror, WhichStatusesAreRetried) {
  struct Case {
    int status;
    bool retried;
  };
  const Case cases[] = {{400, false}, {403, false}, {404, false}, {410, false}, {408, true},
                        {429, true},  {500, true},  {502, true},  {503, true}};
  HttpServer server;
  for (const auto& c : cases) {
    const std::string path = "status/" + std::to_string(c.status);
    server.always("/" + path, Reply::status(c.status));
    Harness h;
    auto source = h.source({server.url()}, 2);
    const Fetched f = fetch(*source, path);
    ASSERT_FALSE(f.result);
    EXPECT_EQ(f.result.error().kind(), ErrorKind::HttpStatus) << c.status;
    EXPECT_EQ(f.result.error().status(), c.status);
    EXPECT_EQ(f.result.error().url(), server.url() + "/" + path);
    EXPECT_EQ(server.count("/" + path), c.retried ? 2u : 1u) << c.status;
    // A retryable failure is logged also on the last attempt.
    EXPECT_EQ(f.warnings.size(), c.retried ? 2u : 0u) << c.status;
    EXPECT_EQ(h.waits().size(), c.retried ? 1u : 0u) << c.status;
    EXPECT_TRUE(f.deltas.empty());
  }
}

TEST(Mirror, A404IsRetriedOnlyWhileAnotherMirrorIsLeft) {
  HttpServer a, b, c;
  Harness h;
  auto source = h.source({a.url(), b.url(), c.url()}, 6);
  const Fetched f = fetch(*source, "missing.bin");
  ASSERT_FALSE(f.result);
  EXPECT_EQ(f.result.error().status(), 404);
  EXPECT_EQ(f.result.error().url(), c.url() + "/missing.bin");
  EXPECT_EQ(f.warnings, (std::vector<std::string>{
                            "attempt 1 for missing.bin failed: download server answered HTTP 404 for " + a.url() + "/missing.bin",
                            "attempt 2 for missing.bin failed: download server answered HTTP 404 for " + b.url() + "/missing.bin"}));
  EXPECT_EQ(h.waits(), (std::vector<Clock::duration>{ms(523), ms(923)}));
  for (const auto* s : {&a, &b, &c}) EXPECT_EQ(s->count("/missing.bin"), 1u);
}

TEST(Mirror, BackoffDoublesFrom400msUpTo8sPlusJitter) {
  for (const std::uint32_t jitter : {0u, 249u, 250u + 17u}) {
    HttpServer server;
    server.always("/f", Reply::status(500));
    Harness h;
    h.jitter = jitter;
    auto source = h.source({server.url()}, 8);
    const Fetched f = fetch(*source, "f");
    ASSERT_FALSE(f.result);
    EXPECT_EQ(f.warnings.size(), 8u);
    const std::int64_t j = jitter % 250;
    EXPECT_EQ(h.waits(), (std::vector<Clock::duration>{ms(400 + j), ms(800 + j), ms(1600 + j), ms(3200 + j),
                                                        ms(6400 + j), ms(8000 + j), ms(8000 + j)}))
        << jitter;
    for (const auto slice : h.clock.sleeps()) EXPECT_LE(slice, ms(100));
  }
}

TEST(Mirror, TransportFailuresAreDownloadErrorsAndRetried) {
  RefusingPort refused;
  HttpServer plain;
  plain.put("/f", "x");
  const std::string urls[] = {
      refused.url(),
      // TLS is verified: a plain server behind an https URL fails the handshake.
      "https://127.0.0.1:" + std::to_string(plain.port()),
      "http://[::1",  // not a URL
  };
  for (const auto& url : urls) {
    Harness h;
    h.jitter = 0;
    auto source = h.source({url}, 6);
    const Fetched f = fetch(*source, "f");
    ASSERT_FALSE(f.result) << url;
    EXPECT_EQ(f.result.error().kind(), ErrorKind::Download) << url;
    EXPECT_EQ(f.warnings.size(), 6u) << url;
    EXPECT_EQ(h.waits(), (std::vector<Clock::duration>{ms(400), ms(800), ms(1600), ms(3200), ms(6400)})) << url;
    EXPECT_TRUE(f.result.error().display().starts_with("could not download ")) << f.result.error().display();
  }
}

TEST(Mirror, AttemptLimitOneMeansOneTryAndNoWait) {
  HttpServer server;
  server.always("/f", Reply::status(503));
  Harness h;
  auto source = h.source({server.url()}, 1);
  const Fetched f = fetch(*source, "f");
  ASSERT_FALSE(f.result);
  EXPECT_EQ(f.result.error().status(), 503);
  EXPECT_EQ(f.warnings.size(), 1u);
  EXPECT_TRUE(h.clock.sleeps().empty());
  EXPECT_EQ(server.count("/f"), 1u);
}

TEST(Mirror, BrokenBodiesAreRetriedAndTheirBytesGivenBack) {
  const std::string body = pattern(100'000);
  struct Case {
    const char* name;
    Reply fault;
    std::optional<std::string> reason;  // the Download reason, when it is ours
  };
  const Case cases[] = {
      {"short body", Reply::short_body(60'000), "connection closed early"},
      {"reset", Reply::reset_after(60'000), std::nullopt},
  };
  for (const auto& c : cases) {
    HttpServer server;
    server.put("/data/f.bin", body);
    server.script("/data/f.bin", {c.fault});
    Harness h;
    auto source = h.source({server.url()}, 3);
    const Fetched f = fetch(*source, "data/f.bin");
    ASSERT_TRUE(f.result) << c.name << ": " << f.result.error().display();
    EXPECT_EQ(text(*f.result), body) << c.name;
    EXPECT_EQ(f.delta_sum(), 100'000) << c.name;
    ASSERT_EQ(f.warnings.size(), 1u) << c.name;
    EXPECT_TRUE(f.warnings[0].starts_with("attempt 1 for data/f.bin failed: could not download " + server.url() +
                                          "/data/f.bin: "))
        << f.warnings[0];
    if (c.reason) {
      EXPECT_TRUE(f.warnings[0].ends_with(": " + *c.reason)) << f.warnings[0];
    }
    // Whatever the first attempt reported is given back in one negative delta before the retry.
    const auto negative = std::find_if(f.deltas.begin(), f.deltas.end(), [](std::int64_t d) { return d < 0; });
    const std::int64_t reported = std::accumulate(f.deltas.begin(), negative, std::int64_t{0});
    if (c.reason) {
      EXPECT_EQ(reported, 60'000) << c.name;
    }
    if (reported > 0) {
      ASSERT_NE(negative, f.deltas.end());
      EXPECT_EQ(*negative, -reported);
    }
    EXPECT_EQ(server.count("/data/f.bin"), 2u);
  }
}

TEST(Mirror, SilenceLongerThanTheStallTimeoutFailsTheAttempt) {
  const std::string body = pattern(50'000);
  const Reply faults[] = {Reply::serve().stall_before(milliseconds(5'000)),
                          Reply::serve().stall_after(20'000, milliseconds(5'000))};
  for (const auto& fault : faults) {
    HttpServer server;
    server.put("/f", body);
    server.script("/f", {fault});
    Harness h;
    h.clock.real_time = true;
    h.options.stall_timeout = milliseconds(300);
    auto source = h.source({server.url()}, 2);
    const Fetched f = fetch(*source, "f");
    ASSERT_TRUE(f.result) << f.result.error().display();
    EXPECT_EQ(f.delta_sum(), 50'000);
    ASSERT_EQ(f.warnings.size(), 1u);
    EXPECT_NE(f.warnings[0].find("timed out"), std::string::npos) << f.warnings[0];
  }
}

// Moves the calling thread's time on by the bytes it receives at `bytes_per_second`, so a
// transfer runs at that speed on the test clock however fast the server really sends.
std::function<void(std::int64_t)> pace(TestClock& clock, std::uint64_t bytes_per_second) {
  return [&clock, bytes_per_second](std::int64_t d) {
    if (d > 0) clock.advance(std::chrono::nanoseconds(d * 1'000'000'000 / static_cast<std::int64_t>(bytes_per_second)));
  };
}

// A mirror that keeps sending a little never trips the stall time-out; the least speed ends its
// attempt, the next mirror serves, and the trickler is asked last (still asked when the others
// fail) until its mark expires.
TEST(Mirror, AMirrorSlowerThanTheLeastSpeedIsLeftAndAskedLastUntilTheMarkExpires) {
  const std::string body = pattern(20'000);
  HttpServer trickler, healthy;
  trickler.put("/f", body);
  trickler.always("/f", Reply::serve().throttle(20'000));
  healthy.put("/f", body);
  Harness h;
  h.options.stall_timeout = milliseconds(3'600'000);
  auto source = h.source({trickler.url(), healthy.url()}, 3);
  // The trickler's bytes arrive at 150 per second; once its attempt is given back, the clock
  // stands still for the healthy mirror.
  const auto fetch_paced = [&] {
    bool trickling = true;
    const auto paced = pace(h.clock, 150);
    return fetch(*source, "f", false, TransferControl{}, [&](std::int64_t d) {
      if (d < 0) trickling = false;
      if (trickling) paced(d);
    });
  };

  const Fetched first = fetch_paced();
  ASSERT_TRUE(first.result) << first.result.error().display();
  EXPECT_EQ(text(*first.result), body);
  EXPECT_EQ(first.delta_sum(), 20'000);
  ASSERT_EQ(first.warnings.size(), 1u);
  EXPECT_NE(first.warnings[0].find(trickler.url() + "/f: arrived slower than 1024 bytes per second over 30 s"),
            std::string::npos)
      << first.warnings[0];
  EXPECT_TRUE(source->slow(0));
  EXPECT_FALSE(source->slow(1));

  const Fetched second = fetch_paced();
  ASSERT_TRUE(second.result) << second.result.error().display();
  EXPECT_TRUE(second.warnings.empty());
  EXPECT_EQ(trickler.count("/f"), 1u);
  EXPECT_EQ(healthy.count("/f"), 2u);

  // The healthy mirror fails once: the trickler is the next one asked, then the healthy again.
  healthy.script("/f", {Reply::status(503)});
  const Fetched third = fetch_paced();
  ASSERT_TRUE(third.result) << third.result.error().display();
  EXPECT_EQ(third.warnings.size(), 2u);
  EXPECT_EQ(trickler.count("/f"), 2u);
  EXPECT_EQ(healthy.count("/f"), 4u);

  // A slow spell is not held against a mirror for good: once the mark has expired, the mirrors
  // are taken in turn again. (The mark is as old as the back-off wait that followed it.)
  h.clock.advance(kSlowMarkLife - milliseconds(2'000));
  EXPECT_TRUE(source->slow(0));
  h.clock.advance(milliseconds(2'000));
  EXPECT_FALSE(source->slow(0));
  trickler.always("/f", Reply::serve());
  const Fetched fourth = fetch(*source, "f");
  ASSERT_TRUE(fourth.result) << fourth.result.error().display();
  EXPECT_EQ(trickler.count("/f"), 3u);
  EXPECT_EQ(healthy.count("/f"), 4u);
}

// Many connections to one mirror do not lower the bar: eight transfers at 150 bytes per second
// each (1.2 KB/s in all) are each left. The player's download limit does not make a mirror slow.
TEST(Mirror, TheLeastSpeedHoldsEveryConnectionAndLeavesOutLimitWaits) {
  HttpServer server;
  server.put("/g", pattern(20'000));
  server.always("/g", Reply::serve().throttle(8'000));
  Harness h;
  auto shared = h.source({server.url()}, 1);
  std::vector<Fetched> fetched(8);
  {
    log::Capture quiet;
    std::vector<std::jthread> threads;
    for (auto& f : fetched) {
      threads.emplace_back([&] {
        const auto paced = pace(h.clock, 150);
        TransferControl control;
        f.result = shared->fetch("g", false, control, [&](std::int64_t d) { paced(d); });
      });
    }
  }
  for (const Fetched& f : fetched) {
    ASSERT_FALSE(f.result) << "a transfer at 150 bytes per second was kept";
    EXPECT_EQ(f.result.error().display(), "could not download " + server.url() +
                                              "/g: arrived slower than 1024 bytes per second over 30 s");
  }
  EXPECT_TRUE(shared->slow(0));

  // Sent in slices of 2000 bytes every 50 ms, and each slice paid for with a second of the
  // limit's waits on the test clock: far below the least speed if the waits counted.
  server.put("/f", pattern(20'000));
  server.always("/f", Reply::serve().throttle(40'000));
  h.options.least_speed = 100'000;
  h.options.speed_window = milliseconds(300);
  auto limited = h.source({server.url()}, 1, std::make_shared<BandwidthLimiter>(2'000, h.clock));
  const Fetched paced = fetch(*limited, "f");
  ASSERT_TRUE(paced.result) << paced.result.error().display();
  EXPECT_TRUE(paced.warnings.empty());
  EXPECT_FALSE(limited->slow(0));
}

TEST(Mirror, BodiesOfEveryShape) {
  HttpServer server;
  server.put("/empty", "");
  server.put("/unsized", pattern(70'000));
  server.always("/unsized", Reply::serve().without_length());
  server.put("/large", pattern(3 << 20));
  server.put("/slow", pattern(20'000));
  server.always("/slow", Reply::serve().throttle(400'000));
  Harness h;
  auto source = h.source({server.url()}, 1);
  for (const auto& [path, size] : std::vector<std::pair<std::string, std::size_t>>{
           {"empty", 0}, {"unsized", 70'000}, {"large", 3 << 20}, {"slow", 20'000}}) {
    const Fetched f = fetch(*source, path);
    ASSERT_TRUE(f.result) << path << ": " << f.result.error().display();
    EXPECT_EQ(text(*f.result), pattern(size)) << path;
    EXPECT_EQ(f.delta_sum(), static_cast<std::int64_t>(size)) << path;
  }
}

TEST(Mirror, BodyLimitIsInclusiveAndNotRetried) {
  HttpServer server;
  server.put("/fits", pattern(1000));
  server.put("/over", pattern(1001));
  server.put("/over-unsized", pattern(5000));
  server.always("/over-unsized", Reply::serve().without_length());
  Harness h;
  h.options.max_body = 1000;
  auto source = h.source({server.url()}, 3);

  const Fetched fits = fetch(*source, "fits");
  ASSERT_TRUE(fits.result);
  EXPECT_EQ(fits.result->size(), 1000u);

  for (const std::string path : {"over", "over-unsized"}) {
    const Fetched f = fetch(*source, path);
    ASSERT_FALSE(f.result);
    EXPECT_EQ(f.result.error().display(),
              "invalid data: " + server.url() + "/" + path + " is larger than 1000 bytes");
    EXPECT_EQ(f.delta_sum(), 0);
    EXPECT_TRUE(f.warnings.empty());
    EXPECT_EQ(server.count("/" + path), 1u);
  }
}

TEST(Mirror, ABodyLongerThanTheCallerExpectsIsCutOffAsAnIntegrityFailure) {
  HttpServer server;
  server.put("/exact", pattern(1000));
  server.put("/exact-unsized", pattern(1000));
  server.always("/exact-unsized", Reply::serve().without_length());
  server.put("/one-more", pattern(1001));
  server.put("/one-more-unsized", pattern(1001));
  server.always("/one-more-unsized", Reply::serve().without_length());
  server.always("/endless", Reply::endless());
  // Announced as 1 GiB; the head alone is refused, before any body is read.
  server.always("/announced-huge", Reply::endless(std::uint64_t{1} << 30));
  Harness h;
  auto source = h.source({server.url()}, 3);

  for (const std::string path : {"exact", "exact-unsized"}) {
    const Fetched f = fetch(*source, path, false, TransferControl{}, {}, 1000);
    ASSERT_TRUE(f.result) << path << ": " << f.result.error().display();
    EXPECT_EQ(text(*f.result), pattern(1000)) << path;
    EXPECT_LE(f.result->capacity(), 1000u) << path << ": the buffer grew past what was expected";
  }
  for (const std::string path : {"one-more", "one-more-unsized", "endless", "announced-huge"}) {
    SCOPED_TRACE(path);
    const Fetched f = fetch(*source, path, false, TransferControl{}, {}, 1000);
    ASSERT_FALSE(f.result);
    EXPECT_EQ(f.result.error().display(), "downloaded data failed its integrity check (" + server.url() + "/" + path +
                                              " is larger than the expected 1000 bytes)");
    EXPECT_EQ(f.delta_sum(), 0);
    for (const std::int64_t d : f.deltas) EXPECT_LE(d, 1000) << "no more than the expected size was counted";
    EXPECT_TRUE(f.warnings.empty()) << "not retried";
    EXPECT_EQ(server.count("/" + path), 1u);
  }
}

TEST(Mirror, AnEndlessBodyStopsAtTheSourcesOwnLimit) {
  HttpServer server;
  server.always("/endless", Reply::endless());
  Harness h;
  h.options.max_body = 300'000;
  auto source = h.source({server.url()}, 1);
  const Fetched f = fetch(*source, "endless");
  ASSERT_FALSE(f.result);
  EXPECT_EQ(f.result.error().display(), "invalid data: " + server.url() + "/endless is larger than 300000 bytes");
  EXPECT_EQ(f.delta_sum(), 0);
  std::int64_t counted = 0;
  for (const std::int64_t d : f.deltas) counted += d > 0 ? d : 0;
  EXPECT_LE(counted, 300'000) << "nothing past the limit is kept";
}

TEST(Mirror, CacheBustingOnlyWhenAsked) {
  HttpServer server;
  server.put("/ch/channel.json", "{}");
  Harness h;
  auto source = h.source({server.url()}, 1);
  for (const bool no_cache : {false, true}) {
    const std::uint64_t before = static_cast<std::uint64_t>(platform::now_utc().seconds) * 1000;
    ASSERT_TRUE(fetch(*source, "ch/channel.json", no_cache).result);
    const std::uint64_t after = static_cast<std::uint64_t>(platform::now_utc().seconds + 1) * 1000;
    const test::HttpRequest r = server.requests().back();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("User-Agent"), "TarvoLauncher/0.1.0");
    EXPECT_EQ(r.header("Accept"), "*/*");
    if (no_cache) {
      ASSERT_TRUE(r.target.starts_with("/ch/channel.json?t=")) << r.target;
      const std::uint64_t stamp = std::stoull(r.target.substr(r.target.find('=') + 1));
      EXPECT_GE(stamp, before);
      EXPECT_LE(stamp, after);
      EXPECT_EQ(r.header("Cache-Control"), "no-cache");
      EXPECT_EQ(r.header("Pragma"), "no-cache");
    } else {
      EXPECT_EQ(r.target, "/ch/channel.json");
      EXPECT_EQ(r.header("Cache-Control"), std::nullopt);
      EXPECT_EQ(r.header("Pragma"), std::nullopt);
    }
  }
}

TEST(Mirror, RequestUrlJoinsWithOneSlashAndEncodesThePath) {
  HttpServer server;
  struct Case {
    std::string base_suffix;
    std::string path;
    std::string target;
  };
  const Case cases[] = {
      {"", "a/b.bin", "/a/b.bin"},
      {"/", "a/b.bin", "/a/b.bin"},
      {"//", "a/b.bin", "/a/b.bin"},
      {"/root//", "a/b.bin", "/root/a/b.bin"},
      {"", "a b/%#?~-._é.bin", "/a%20b/%25%23%3F~-._%C3%A9.bin"},
  };
  for (const auto& c : cases) {
    Harness h;
    auto source = h.source({server.url() + c.base_suffix}, 1);
    (void)fetch(*source, c.path);
    EXPECT_EQ(server.requests().back().target, c.target) << c.path;
  }
}

TEST(Mirror, RedirectsAreFollowedTenDeepOverHttpOnly) {
  HttpServer server, other;
  server.put("/end", "done");
  other.put("/elsewhere", "there");
  for (int i = 0; i < 11; ++i) {
    server.always("/hop" + std::to_string(i), Reply::redirect(i == 0 ? "/end" : "/hop" + std::to_string(i - 1)));
  }
  server.always("/away", Reply::redirect(other.url() + "/elsewhere", 301));
  server.always("/to-file", Reply::redirect("file:///etc/hostname"));
  server.always("/to-ftp", Reply::redirect("ftp://127.0.0.1/x"));
  server.always("/nowhere", Reply::status(302, "no location"));
  struct Case {
    std::string path;
    std::optional<std::string> body;
    ErrorKind failure = ErrorKind::Download;
  };
  const Case cases[] = {
      {"hop9", "done"},                 // ten redirects
      {"hop10", std::nullopt},          // eleven
      {"away", "there"},
      {"to-file", std::nullopt},
      {"to-ftp", std::nullopt},
      {"nowhere", std::nullopt, ErrorKind::HttpStatus},
  };
  Harness h;
  auto source = h.source({server.url()}, 1);
  for (const auto& c : cases) {
    const Fetched f = fetch(*source, c.path);
    if (c.body) {
      ASSERT_TRUE(f.result) << c.path << ": " << f.result.error().display();
      EXPECT_EQ(text(*f.result), *c.body);
    } else {
      ASSERT_FALSE(f.result) << c.path;
      EXPECT_EQ(f.result.error().kind(), c.failure) << c.path << ": " << f.result.error().display();
      // Errors name the URL we asked for, not where we were sent.
      EXPECT_EQ(f.result.error().url(), server.url() + "/" + c.path);
      EXPECT_EQ(f.delta_sum(), 0);
    }
  }
}

TEST(Mirror, CredentialsNeverAppearInTexts) {
  HttpServer server;
  server.always("/f", Reply::status(503));
  const std::string with_user = "http://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/";
  Harness h;
  auto source = h.source({with_user}, 2);
  EXPECT_EQ(source->describe(), server.url() + "/");
  const Fetched f = fetch(*source, "f");
  ASSERT_FALSE(f.result);
  EXPECT_EQ(f.result.error().url(), server.url() + "/f");
  ASSERT_EQ(f.warnings.size(), 2u);
  for (const auto& w : f.warnings) EXPECT_EQ(w.find("secret"), std::string::npos) << w;
  // They are still used to sign in.
  EXPECT_EQ(server.requests("/f").front().header("Authorization"), "Basic dXNlcjpzZWNyZXQ=");
}

TEST(Mirror, CancelledBeforeStartingSendsNothing) {
  HttpServer server;
  server.put("/f", "x");
  Harness h;
  auto source = h.source({server.url()}, 6);
  TransferControl control;
  control.cancel();
  const Fetched f = fetch(*source, "f", false, control);
  ASSERT_FALSE(f.result);
  EXPECT_EQ(f.result.error().kind(), ErrorKind::Cancelled);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(f.warnings.empty());

  // A bad path is reported before anything else.
  const Fetched bad = fetch(*source, "a/../b", false, control);
  ASSERT_FALSE(bad.result);
  EXPECT_EQ(bad.result.error().display(), "invalid data: bad remote path 'a/../b'");
}

TEST(Mirror, CancelDuringABackoffEndsAtTheNextSlice) {
  HttpServer server;
  server.always("/f", Reply::status(503));
  Harness h;
  auto source = h.source({server.url()}, 6);
  TransferControl control;
  // The fourth wait (3200 ms + jitter) is cancelled during its fifth slice.
  h.clock.after_sleep = [&](std::size_t count) {
    if (h.wait_starts.size() == 4 && count == h.wait_starts[3] + 5) control.cancel();
  };
  const Fetched f = fetch(*source, "f", false, control);
  ASSERT_FALSE(f.result);
  EXPECT_EQ(f.result.error().kind(), ErrorKind::Cancelled);
  EXPECT_EQ(server.count("/f"), 4u);
  EXPECT_EQ(f.warnings.size(), 4u);
  EXPECT_EQ(h.clock.sleeps().size(), h.wait_starts[3] + 5);
}

TEST(Mirror, CancelWhileTheBodyStallsGivesEverythingBack) {
  HttpServer server;
  server.put("/f", pattern(200'000));
  server.always("/f", Reply::serve().stall_after(50'000, milliseconds(8'000)));
  Harness h;
  auto source = h.source({server.url()}, 6);
  TransferControl control;
  const auto started = std::chrono::steady_clock::now();
  const Fetched f = fetch(*source, "f", false, control, [&](std::int64_t d) {
    if (d > 0) control.cancel();
  });
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(f.result);
  EXPECT_EQ(f.result.error().kind(), ErrorKind::Cancelled);
  EXPECT_EQ(f.delta_sum(), 0);
  EXPECT_TRUE(f.warnings.empty());
  EXPECT_EQ(server.count("/f"), 1u);
  // Far below the server's silence; the transfer loop looks at the flag every 100 ms.
  EXPECT_LT(took, std::chrono::seconds(4));
}

TEST(Mirror, TheLimiterPacesTheBody) {
  HttpServer server;
  server.put("/f", pattern(256 * 1024));
  Harness h;
  auto limiter = std::make_shared<BandwidthLimiter>(64 * 1024, h.clock);
  auto source = h.source({server.url()}, 1, limiter);
  const Fetched f = fetch(*source, "f");
  ASSERT_TRUE(f.result) << f.result.error().display();
  EXPECT_EQ(f.delta_sum(), 256 * 1024);
  // Four seconds of data at the limit: the bucket starts empty and gathers only while waiting.
  const auto sleeps = h.clock.sleeps();
  const auto waited = std::accumulate(sleeps.begin(), sleeps.end(), Clock::duration{});
  EXPECT_NEAR(std::chrono::duration<double>(waited).count(), 4.0, 1e-6);
}

TEST(Mirror, ConnectionsAreKeptBetweenFetches) {
  HttpServer server;
  server.put("/a", "1");
  server.put("/b", "2");
  Harness h;
  auto source = h.source({server.url()}, 1);
  ASSERT_TRUE(fetch(*source, "a").result);
  ASSERT_TRUE(fetch(*source, "b").result);
  ASSERT_TRUE(fetch(*source, "a", true).result);
  EXPECT_EQ(server.connections(), 1u);
}

TEST(Mirror, SeveralThreadsFetchThroughOneSource) {
  HttpServer server;
  for (int i = 0; i < 8; ++i) server.put("/f" + std::to_string(i), pattern(10'000 + static_cast<std::size_t>(i)));
  Harness h;
  auto source = h.source({server.url()}, 2);
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      TransferControl control;
      for (int round = 0; round < 5; ++round) {
        auto r = source->fetch("f" + std::to_string(i), false, control, {});
        if (r && r->size() == 10'000u + static_cast<std::size_t>(i)) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 40);
}

}  // namespace
}  // namespace tarvo::core
