#pragma once
// The ticket store: tickets.json in the data folder holds every kept ticket and, beside them,
// each report's access key at the report web API. The store keeps no copy between operations:
// each operation takes the store's lock, reads the file, works on what it read, writes it back
// and releases the lock. Saving is where the retention rules act (finished tickets 30 days
// after their last change, the newest 20 only, keys without a ticket).
//
// tickets.json holds report keys, so it is written owner-only (0600).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tarvo/core/clock.hpp"
#include "tarvo/launcher/reports/report_sends.hpp"
#include "tarvo/launcher/reports/ticket.hpp"
#include "tarvo/platform/system.hpp"

namespace tarvo::launcher {

inline constexpr std::size_t kMaxKeptTickets = 20;
// How long a "fixed" or "closed" ticket stays after its last change: 30 days.
inline constexpr std::int64_t kFinishedTicketSeconds = 2'592'000;

// What one reading of tickets.json gives and what a save writes.
struct TicketFile {
  std::vector<Ticket> tickets;             // file order when read, newest first after a save
  std::map<std::string, std::string> keys;  // report number -> report key, in byte order
  // Not part of the file: a tickets.json stood there but could not be read or was refused.
  // The next save keeps that file as "tickets.json.damaged" before it writes, so the report
  // keys in it are not lost.
  bool damaged = false;
};

// Reads `file` (tickets.json). Never fails: a missing file gives an empty content silently; one
// the reader refuses (not JSON, a link, a FIFO, larger than core::kRecordFileLimit) an empty
// content and the warning "{path} unreadable ({error}), starting a new one"; a folder there an
// empty content and the warning "{path} is a folder; no ticket can be kept until it is moved
// away" (target tarvo_launcher::tickets). Takes no lock; callers hold the store's lock.
TicketFile tickets_store(const std::filesystem::path& file);

// Applies the retention rules to `content` at UTC time `now` (in place), then writes it to
// `file` in its pretty form, owner-only, through a temporary sibling and a rename. The content
// stays pruned also when the write fails. A text longer than tickets_store reads is not
// written, and the old file stays. Error: "Can't save {path}: {system text}" (for a text too
// long: "larger than {} bytes, the most it is read back with"). Takes no
// lock; callers hold the store's lock.
std::expected<void, std::string> save_tickets_file(const std::filesystem::path& file, TicketFile& content,
                                                   platform::SystemTime now);

// The retention rules alone: drops "fixed" and "closed" tickets (exact bytes) whose updatedAt
// reads as an RFC 3339 time at least kFinishedTicketSeconds before `now`, sorts by createdAt
// bytes newest first (stable), keeps kMaxKeptTickets, drops keys without a ticket.
void apply_ticket_retention(TicketFile& content, platform::SystemTime now);

// The file's text: {"tickets": [...], "keys": {...}}, two-space indent, no final line feed.
std::string ticket_file_text(const TicketFile& content);

// The managed state of the ticket and report commands (with the reports being sent, for the
// player's cancel). The shell makes one at start-up; it lives until the launcher exits. Every read-modify-write cycle runs under its one lock, so cycles of different
// commands never interleave. Cycles block: call them from worker threads, never the UI thread.
class TicketStore {
 public:
  using WallClock = std::function<platform::SystemTime()>;

  // `file` is tickets.json in the data folder. `clock` gives the monotonic instants of the
  // refresh throttle, `utc_now` the wall-clock time of the retention rules.
  explicit TicketStore(std::filesystem::path file, core::Clock& clock = core::Clock::system(),
                       WallClock utc_now = &platform::now_utc);

  TicketStore(const TicketStore&) = delete;
  TicketStore& operator=(const TicketStore&) = delete;

  // What a cycle works with while it holds the lock.
  class Cycle {
   public:
    // tickets_store of the store's file.
    TicketFile read() const;
    // save_tickets_file of the store's file at the store's UTC time.
    std::expected<void, std::string> save(TicketFile& content) const;
    // The monotonic instant at which the last refresh that asked the server began; none since
    // the store was made.
    std::optional<core::Clock::time_point>& last_refresh() const { return store_.last_refresh_; }
    const TicketStore& store() const { return store_; }

   private:
    friend class TicketStore;
    explicit Cycle(TicketStore& store) : store_(store) {}
    TicketStore& store_;
  };

  // Runs `work(cycle)` with the store's lock held and returns what it returns. `work` must not
  // take the store's lock again.
  template <class Work>
  decltype(auto) locked(Work&& work) {
    std::lock_guard lock(mutex_);
    Cycle cycle(*this);
    return std::forward<Work>(work)(cycle);
  }

  const std::filesystem::path& file() const { return file_; }
  core::Clock& clock() const { return clock_; }
  platform::SystemTime utc_now() const { return utc_now_(); }
  // The reports being sent now, for the player's cancel; apart from the store's lock.
  ReportSends& sends() { return sends_; }

 private:
  const std::filesystem::path file_;
  core::Clock& clock_;
  const WallClock utc_now_;
  std::mutex mutex_;
  std::optional<core::Clock::time_point> last_refresh_;
  ReportSends sends_;
};

// The tickets as tickets.json holds them, in file order (nothing pruned or sorted). The command
// report_tickets answers with this list. Never fails. A worker thread.
std::vector<Ticket> tickets_list(TicketStore& store);

// Adds the ticket of a report that has just been sent, with its report key: a ticket of the
// same id (and its key) is replaced. The result of the save. Called by the report flow.
std::expected<void, std::string> keep_ticket(TicketStore& store, Ticket ticket, std::string key);

// Clears `unread` on the tickets whose id is one of `ids` (numbers that match nothing are
// ignored) and saves, also when nothing changed. The tickets after the save (retention rules
// applied), or the save's error text. The body of the command mark_tickets_seen.
std::expected<std::vector<Ticket>, std::string> mark_tickets_seen(TicketStore& store,
                                                                  const std::vector<std::string>& ids);

}  // namespace tarvo::launcher

namespace tarvo::core::json {

template <>
struct Record<launcher::TicketFile> {
  static constexpr std::string_view name = "TicketFile";
  static constexpr auto fields = std::make_tuple(field_or_default("tickets", &launcher::TicketFile::tickets),
                                                 field_or_default("keys", &launcher::TicketFile::keys));
};

}  // namespace tarvo::core::json
