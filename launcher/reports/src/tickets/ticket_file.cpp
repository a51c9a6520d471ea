// Reading and saving tickets.json.
#include <algorithm>
#include <set>

#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/rfc3339.hpp"
#include "tarvo/launcher/settings/damaged_file.hpp"
#include "tarvo/launcher/reports/ticket_store.hpp"

namespace tarvo::launcher {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "tarvo_launcher::tickets";

// Whether a finished ticket's last change lies at least the keeping time before `now`, counted
// in whole seconds truncated toward zero.
bool finished_long_ago(const Ticket& ticket, platform::SystemTime now) {
  if (ticket.status != "fixed" && ticket.status != "closed") return false;
  const auto updated = core::parse_rfc3339_instant(ticket.updated_at);
  if (!updated) return false;
  const std::int64_t seconds = now.seconds - updated->seconds;
  return seconds > kFinishedTicketSeconds ||
         (seconds == kFinishedTicketSeconds && now.nanoseconds >= updated->nanoseconds);
}

std::string system_text(const core::CoreError& error) {
  const platform::OsError& os = error.os_error();
  if (error.is(core::ErrorKind::Io) && (os.code != 0 || !os.message.empty())) return os.text();
  return error.display();
}

}  // namespace

TicketFile tickets_store(const fs::path& file) {
  const auto bytes = core::read_whole_file(file, core::kRecordFileLimit, core::LinkRule::Refuse);
  if (!bytes) {
    TicketFile empty;
    // Missing is the normal state before the first save; a file that is there but cannot be
    // read or is refused (a FIFO, a link, too large) is kept aside by the next save. A folder
    // is never moved: every save fails until the player moves it away.
    empty.damaged = damaged_file_there(file);
    if (empty.damaged) {
      core::log::warn(kTarget, "{} unreadable ({}), starting a new one", core::path_display(file),
                      bytes.error().display());
    } else if (std::error_code ec; std::filesystem::is_directory(file, ec)) {
      core::log::warn(kTarget, "{} is a folder; no ticket can be kept until it is moved away",
                      core::path_display(file));
    }
    return empty;
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto content = core::json::parse<TicketFile>(text);
  if (!content) {
    core::log::warn(kTarget, "{} unreadable ({}), starting a new one", core::path_display(file),
                    content.error().text());
    TicketFile empty;
    empty.damaged = true;
    return empty;
  }
  return std::move(*content);
}

void apply_ticket_retention(TicketFile& content, platform::SystemTime now) {
  auto& tickets = content.tickets;
  std::erase_if(tickets, [&](const Ticket& t) { return finished_long_ago(t, now); });
  std::stable_sort(tickets.begin(), tickets.end(),
                   [](const Ticket& a, const Ticket& b) { return a.created_at > b.created_at; });
  if (tickets.size() > kMaxKeptTickets) tickets.resize(kMaxKeptTickets);
  std::set<std::string_view> ids;
  for (const Ticket& t : tickets) ids.insert(t.id);
  std::erase_if(content.keys, [&](const auto& entry) { return !ids.contains(entry.first); });
}

std::string ticket_file_text(const TicketFile& content) { return core::json::to_pretty(content); }

std::expected<void, std::string> save_tickets_file(const fs::path& file, TicketFile& content,
                                                   platform::SystemTime now) {
  apply_ticket_retention(content, now);
  if (content.damaged) {
    keep_damaged_file(file, kTarget);
    content.damaged = false;
  }
  // A list the next reading would refuse would lose every ticket: the old file stays instead.
  const auto written =
      core::write_record_replace(file, ticket_file_text(content), core::kRecordFileLimit, core::FileAccess::OwnerOnly);
  if (!written) {
    return std::unexpected("Can't save " + core::path_display(file) + ": " + system_text(written.error()));
  }
  return {};
}

}  // namespace tarvo::launcher
