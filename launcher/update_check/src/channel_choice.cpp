// Following a channel and pinning one of its builds: store the choice, forget the cached target
// manifest so the next check fetches the new target's, check, answer the view.
#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "launcher_state.hpp"
#include "arguments.hpp"
#include "tarvo/core/channel.hpp"
#include "tarvo/core/history.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/core/utf8.hpp"
#include "tarvo/launcher/update_check/channels.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/update_check/update_check.hpp"
#include "tarvo/launcher/settings/settings_store.hpp"

namespace tarvo::launcher {

namespace {

constexpr std::string_view kTarget = "tarvo_launcher::launcher";

// The settings change is made; what follows makes the launcher act on it.
GameView check_after_choice(Launcher& launcher, const std::string& game) {
  launcher_state(launcher).runtime.with([&](RuntimeTable& table) {
    if (const auto it = table.find(game); it != table.end()) it->second.target_manifest.reset();
  });
  check_updates(launcher, game);
  return game_view(launcher, game);
}

// Raises `control` once `limit` has passed on the launcher's clock, until it is dropped: the
// one bound of a fetch that a server trickling just fast enough for every other rule, or never
// answering at all, cannot stretch. Looks at the clock every 100 ms.
class TimeLimit {
 public:
  TimeLimit(core::Clock& clock, core::Clock::duration limit, core::TransferControl& control)
      : watcher_([this, &clock, &control, deadline = clock.now() + limit] {
          std::unique_lock lock(mutex_);
          while (!done_) {
            if (clock.now() >= deadline) {
              passed_ = true;
              control.cancel();
              return;
            }
            woken_.wait_for(lock, std::chrono::milliseconds(100));
          }
        }) {}
  ~TimeLimit() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    woken_.notify_all();
    watcher_.join();
  }
  TimeLimit(const TimeLimit&) = delete;
  TimeLimit& operator=(const TimeLimit&) = delete;

  bool passed() const {
    std::lock_guard lock(mutex_);
    return passed_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable woken_;
  bool done_ = false;
  bool passed_ = false;
  // A plain thread, joined by hand: libc++ 16, which the fuzz build uses, has no std::jthread.
  std::thread watcher_;  // last: started once the rest is made
};

// Why a channel cannot be followed, in the player's words: its document is not on the server,
// the server cannot be reached or kept the launcher waiting, what it sent is no channel
// document, or it cannot be trusted. The player stays on the channel the game follows, so the
// sentence says so.
std::string channel_refused(const core::CoreError& error, const std::string& channel, bool out_of_time) {
  if (error.is(core::ErrorKind::HttpStatus) && error.status() == 404) {
    return fmt::format("This game has no build on the {} channel yet. It stays on the build it follows now.",
                       channel);
  }
  const bool server_busy = error.is(core::ErrorKind::HttpStatus) &&
                           (error.status() >= 500 || error.status() == 408 || error.status() == 429);
  if (out_of_time || error.is(core::ErrorKind::Download) || server_busy) {
    return fmt::format(
        "The download server could not be reached in time, so the game stays on the build it follows now. Check "
        "your connection and switch to the {} channel again in a few minutes.",
        channel);
  }
  if (error.is(core::ErrorKind::Integrity)) {
    return fmt::format(
        "The download server sent something that is not a channel's information, so the game stays on the build it "
        "follows now. Try the {} channel again later.",
        channel);
  }
  return channel_error_user_text(error).message;
}

// The game's channel switch while it stands in the runtime record: registered by the
// constructor unless another switch of the game stands, removed by close() or at the latest
// when this goes. Takes the runtime lock for each step, one at a time.
class SwitchUnderWay {
 public:
  SwitchUnderWay(Launcher& launcher, const std::string& game)
      : launcher_(launcher), game_(game), stop_(std::make_shared<core::TransferControl>()) {
    registered_ = launcher_state(launcher_).runtime.with([&](RuntimeTable& table) {
      GameRuntime& record = table[game_];
      if (record.channel_switch) return false;
      record.channel_switch = ChannelSwitch{.stop = stop_};
      return true;
    });
  }
  ~SwitchUnderWay() { close(); }
  SwitchUnderWay(const SwitchUnderWay&) = delete;
  SwitchUnderWay& operator=(const SwitchUnderWay&) = delete;

  bool registered() const { return registered_; }
  core::TransferControl& stop() { return *stop_; }

  // True when the player cancelled; otherwise from now on a cancel is too late.
  bool cancelled_or_saving() {
    return launcher_state(launcher_).runtime.with([&](RuntimeTable& table) {
      const auto it = table.find(game_);
      if (it == table.end() || !it->second.channel_switch) return false;
      ChannelSwitch& mine = *it->second.channel_switch;
      if (!mine.cancelled) mine.saving = true;
      return mine.cancelled;
    });
  }

  void close() {
    if (!registered_) return;
    registered_ = false;
    launcher_state(launcher_).runtime.with([&](RuntimeTable& table) {
      if (const auto it = table.find(game_); it != table.end()) it->second.channel_switch.reset();
    });
  }

 private:
  Launcher& launcher_;
  const std::string& game_;
  core::TransferControlPtr stop_;
  bool registered_ = false;
};

// The sequence number this launcher last saw on the channel, so that the test read refuses an
// older document exactly as the check that follows would.
std::uint64_t seen_seq(const Launcher& launcher, const std::string& game, const std::string& channel) {
  const Settings settings = launcher.settings();
  const auto it = settings.seen_seq.find(game + "/" + channel);
  return it == settings.seen_seq.end() ? 0 : it->second;
}

}  // namespace

std::expected<GameView, std::string> set_channel(Launcher& launcher, std::string_view game_id,
                                                 const std::optional<std::string>& channel) {
  // A game the configuration does not hold has no channels, and gets no settings entry.
  if (auto config = find_game_config(launcher.config.games, game_id); !config) {
    return std::unexpected(std::move(config.error()));
  }
  const std::string game(game_id);
  std::optional<std::string> stored;
  if (channel) {
    std::string normalised = core::to_lower_unicode(core::trim_white_space(*channel));
    if (!normalised.empty() && normalised != default_channel(launcher.config.games, game)) {
      stored = std::move(normalised);
    }
  }
  // One switch of a game at a time: the choices are saved in the order the player made them, and
  // the cancel reaches the switch the player sees waiting.
  SwitchUnderWay under_way(launcher, game);
  if (!under_way.registered()) {
    return std::unexpected(std::string(
        "This game is already switching channels. Wait for that switch to finish, or cancel it first."));
  }
  // A channel is followed only once its document is there and verifies: following one the server
  // does not publish would leave the game without a target, its Play replaced by an error that no
  // Retry can mend. The way back to the default channel is never refused.
  // The player waits for the answer, so the fetch is bounded in time as well as in size, and
  // the player may cancel it.
  std::optional<std::string> refused;
  if (stored) {
    const TimeLimit limit(launcher.clock, kChannelSwitchTimeLimit, under_way.stop());
    auto doc =
        core::load_channel_doc(launcher.docs, game, *stored, seen_seq(launcher, game, *stored), under_way.stop());
    if (!doc) {
      core::log::info(kTarget, "not following {}/{}: {}", game, *stored, doc.error().display());
      refused = channel_refused(doc.error(), *stored, limit.passed());
    }
  }
  if (under_way.cancelled_or_saving()) {
    core::log::info(kTarget, "channel switch of {} cancelled", game);
    return std::unexpected(
        fmt::format("The switch to the {} channel was cancelled; the game stays on the build it follows now.",
                    stored.value_or(default_channel(launcher.config.games, game))));
  }
  if (refused) return std::unexpected(std::move(*refused));
  auto saved = launcher.settings_store().save_change([&](Settings& s) {
    GameSettings& entry = s.games[game];
    entry.channel = stored;
    // Even when the channel stays: the check that follows pins that channel's build afresh.
    entry.pinned_build.reset();
  });
  under_way.close();
  if (!saved) return std::unexpected(settings_not_saved(saved.error()));
  // A job that failed on what the server gave failed on the channel the game followed; on the new
  // one that is no longer true, and kept it would hide the new channel until a second Retry. What
  // a job said of the folder or the disk stays true on any channel.
  launcher_state(launcher).runtime.with([&](RuntimeTable& table) {
    const auto it = table.find(game);
    if (it == table.end() || it->second.job || !it->second.job_error) return;
    const std::string& code = it->second.job_error->code;
    if (code != "io" && code != "diskSpace" && code != "fileInUse") it->second.job_error.reset();
  });
  return check_after_choice(launcher, game);
}

void cancel_channel_switch(Launcher& launcher, std::string_view game) {
  launcher_state(launcher).runtime.with([&](RuntimeTable& table) {
    const auto it = table.find(game);
    if (it == table.end() || !it->second.channel_switch || it->second.channel_switch->saving) return;
    it->second.channel_switch->cancelled = true;
    it->second.channel_switch->stop->cancel();
  });
}

std::expected<GameView, std::string> set_pinned_build(Launcher& launcher, std::string_view game_id,
                                                      const std::optional<std::string>& build_id) {
  if (auto config = find_game_config(launcher.config.games, game_id); !config) {
    return std::unexpected(std::move(config.error()));
  }
  const std::string game(game_id);
  const std::optional<std::string> build = given_argument(build_id);
  if (build) {
    const std::string channel = launcher.channel(game);
    if (channel == default_channel(launcher.config.games, game)) {
      return std::unexpected(std::string("Pick the QA build first (Build: QA)."));
    }
    const core::TransferControl cancel;
    auto history = core::load_history_doc(launcher.docs, game, channel, cancel);
    if (!history) return std::unexpected(history.error().display());
    bool listed = false;
    for (const core::HistoryEntry& entry : history->entries) {
      if (entry.build_id == *build && entry.manifest) {
        listed = true;
        break;
      }
    }
    if (!listed) return std::unexpected(std::string("That build is no longer available. Pick another one."));
  }
  auto saved = launcher.settings_store().save_change([&](Settings& s) { s.games[game].pinned_build = build; });
  if (!saved) return std::unexpected(settings_not_saved(saved.error()));
  return check_after_choice(launcher, game);
}

}  // namespace tarvo::launcher
