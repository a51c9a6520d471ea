#include "update_job.hpp"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "commands.hpp"
#include "tarvo/core/channel.hpp"
#include "tarvo/core/install_from_channel.hpp"
#include "tarvo/core/remote.hpp"
#include "tarvo/core/signed.hpp"
#include "tarvo/core/update.hpp"
#include "tarvo/launcher/install_dir/install_dir.hpp"
#include "tarvo/launcher/install_dir/volumes.hpp"
#include "tarvo/launcher/jobs/jobs.hpp"
#include "tarvo/launcher/app/user_error.hpp"
#include "tarvo/platform/system.hpp"

namespace tarvo::headless {

namespace {

// Attempts per fetch of the launcher's main download source.
constexpr std::uint32_t kFetchAttempts = 6;

// The run's cancel flag, for the signal handler. Setting it is a lock-free atomic store.
std::atomic<core::TransferControl*> g_stop{nullptr};

extern "C" void on_stop_signal(int) {
  if (core::TransferControl* stop = g_stop.load()) stop->cancel();
}

// Points the signal handler at a run's flag for as long as the flag lives, and puts back the
// handlers that were there before when the run ends.
class StopOnSignal {
 public:
  explicit StopOnSignal(core::TransferControl& stop) {
    g_stop.store(&stop);
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &previous_int_);
    ::sigaction(SIGTERM, &action, &previous_term_);
  }
  ~StopOnSignal() {
    ::sigaction(SIGINT, &previous_int_, nullptr);
    ::sigaction(SIGTERM, &previous_term_, nullptr);
    g_stop.store(nullptr);
  }
  StopOnSignal(const StopOnSignal&) = delete;
  StopOnSignal& operator=(const StopOnSignal&) = delete;

 private:
  struct sigaction previous_int_ {};
  struct sigaction previous_term_ {};
};

struct JobArgs {
  std::string source;
  std::vector<core::TrustedKey> keys;
  std::string game;
  std::string channel;
  std::string platform{platform::platform_word()};
  std::string dir;
  std::uint64_t connections = 8;
  std::uint64_t limit_kbps = 0;
  std::vector<core::ReuseFolder> reuse;
};

std::optional<std::uint64_t> parse_count(const std::string& text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::expected<JobArgs, std::string> parse_args(std::span<const std::string> args) {
  JobArgs out;
  bool have_source = false, have_game = false, have_channel = false, have_dir = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    static constexpr std::string_view kValued[] = {"--source", "--key",         "--game",       "--channel", "--platform",
                                                   "--dir",    "--connections", "--limit-kbps", "--reuse"};
    if (std::find(std::begin(kValued), std::end(kValued), name) == std::end(kValued)) {
      return std::unexpected(name.starts_with("-") ? "unknown option '" + name + "'"
                                                   : "unexpected argument '" + name + "'");
    }
    if (i + 1 >= args.size()) return std::unexpected(name + " needs a value");
    const std::string& value = args[++i];
    if (name == "--source") {
      out.source = value;
      have_source = true;
    } else if (name == "--key") {
      const std::size_t eq = value.find('=');
      if (eq == std::string::npos || eq == 0) return std::unexpected("--key needs KID=BASE64PUBLIC");
      out.keys.push_back(core::TrustedKey{value.substr(0, eq), value.substr(eq + 1)});
    } else if (name == "--game") {
      out.game = value;
      have_game = true;
    } else if (name == "--channel") {
      out.channel = value;
      have_channel = true;
    } else if (name == "--platform") {
      out.platform = value;
    } else if (name == "--dir") {
      out.dir = value;
      have_dir = !value.empty();
    } else if (name == "--connections") {
      // Refused rather than quietly brought into range: the run would not be the one asked for.
      const auto n = parse_count(value);
      if (!n || *n < 1 || *n > 32) return std::unexpected("--connections needs a number from 1 to 32");
      out.connections = *n;
    } else if (name == "--limit-kbps") {
      const auto n = parse_count(value);
      if (!n) return std::unexpected("--limit-kbps needs a whole number of KiB/s (0: no limit)");
      out.limit_kbps = *n;
    } else {
      out.reuse.push_back(core::ReuseFolder{value});
    }
  }
  if (!have_source) return std::unexpected("missing --source");
  if (out.keys.empty()) return std::unexpected("missing --key");
  if (!have_game) return std::unexpected("missing --game");
  if (!have_channel) return std::unexpected("missing --channel");
  if (!have_dir) return std::unexpected("missing --dir");
  return out;
}

int fail(const core::CoreError& error) { return action_failed(error.display()); }

// A local download folder that is not there would otherwise read as a server without the
// channel document (HTTP 404), which sends the user looking in the wrong place.
std::optional<std::string> missing_download_folder(const core::DownloadSource& source) {
  const auto* local = dynamic_cast<const core::LocalFolderSource*>(&source);
  if (local == nullptr) return std::nullopt;
  std::error_code ec;
  if (std::filesystem::is_directory(local->folder(), ec)) return std::nullopt;
  return "download folder " + core::path_display(local->folder()) + " does not exist";
}

}  // namespace

int lock_failed(const core::CoreError& error) { return action_failed(launcher::error_user_text(error).message); }

int run_update_job(std::span<const std::string> args, core::JobKind kind, std::string_view usage) {
  const auto job = parse_args(args);
  if (!job) return usage_error(usage, job.error());

  auto keys = core::parse_trusted_keys(job->keys);
  if (!keys) return fail(keys.error());
  std::uint64_t rate = 0;
  if (__builtin_mul_overflow(job->limit_kbps, std::uint64_t{1024}, &rate)) rate = std::numeric_limits<std::uint64_t>::max();
  auto source = core::open_download_source(job->source, std::make_shared<core::BandwidthLimiter>(rate), kFetchAttempts);
  if (!source) return fail(source.error());
  if (auto missing = missing_download_folder(**source)) return action_failed(*missing);
  const core::RemoteContext context{job->platform, *source, std::move(*keys)};

  core::UpdateOptions options;
  options.channel = job->channel;
  options.reuse_folders = job->reuse;
  options.download_workers = launcher::download_workers_for(job->connections, job->limit_kbps);
  options.threads = 4;
  options.disk_margin = 67108864;
  options.kind = kind;

  // Snapshots may come from several threads at once; each line is written whole.
  std::mutex out_lock;
  const core::ProgressObserver observer = [&out_lock](const core::ProgressSnapshot& snapshot) {
    const std::string line = core::json::to_compact(snapshot);
    std::lock_guard lock(out_lock);
    std::fprintf(stderr, "%s\n", line.c_str());
  };
  const auto stop = std::make_shared<core::TransferControl>();
  const StopOnSignal stop_on_signal(*stop);
  // One job per game folder, as in the launcher: the run holds the folder lock until it ends.
  // The launcher's own judgement of the folder, before anything is made there: a drive nothing
  // may run from, or a folder others can change, is refused with the launcher's sentence. A
  // relative folder is taken from here, as a command line means it.
  // Without a current folder the text stays as given, and the check asks for a full path.
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::absolute(job->dir, ec);
  if (ec) folder = job->dir;
  if (auto unsafe = launcher::prepare_install_folder(folder, launcher::Volumes::system(),
                                                     launcher::GamesAround{.game_id = job->game})) {
    return action_failed(*unsafe);
  }
  core::ChannelInstall request;
  request.game = job->game;
  request.channel = job->channel;
  auto report = core::install_from_channel(folder, context, **source, request, options, stop, observer);
  if (!report) {
    const core::InstallFailure& failure = report.error();
    return failure.step == core::InstallStep::Lock ? lock_failed(failure.error) : fail(failure.error);
  }
  std::printf("%s\n", core::json::to_compact(*report).c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace tarvo::headless
