/*
 * Binds the ticket file to a clock and a wall-clock source, and runs each operation inside one
 * store.locked call that hands it a Cycle. Every operation rereads the file inside that call
 * rather than keeping tickets in memory. It then edits the tickets and saves through the Cycle, so
 * every save passes through the retention and damaged-file handling of save_tickets_file.
 */
#include "tarvo/launcher/reports/ticket_store.hpp"

#include <algorithm>

namespace tarvo::launcher {

TicketStore::TicketStore(std::filesystem::path file, core::Clock& clock, WallClock utc_now)
    : file_(std::move(file)), clock_(clock), utc_now_(std::move(utc_now)) {}

// Rereads the file each time; a missing or unreadable file gives an empty TicketFile, not an
// error.
TicketFile TicketStore::Cycle::read() const { return tickets_store(store_.file_); }

std::expected<void, std::string> TicketStore::Cycle::save(TicketFile& content) const {
  // Retention gets the wall-clock time, since ticket ages are compared with RFC 3339 timestamps.
  return save_tickets_file(store_.file_, content, store_.utc_now());
}

std::vector<Ticket> tickets_list(TicketStore& store) {
  return store.locked([](TicketStore::Cycle& cycle) { return cycle.read().tickets; });
}

// Any ticket with the same id is replaced, so keeping one twice leaves a single entry with the
// newer key; retention during the save re-sorts by creation time.
std::expected<void, std::string> keep_ticket(TicketStore& store, Ticket ticket, std::string key) {
  return store.locked([&](TicketStore::Cycle& cycle) {
    TicketFile content = cycle.read();
    std::erase_if(content.tickets, [&](const Ticket& t) { return t.id == ticket.id; });
    content.keys.insert_or_assign(ticket.id, std::move(key));
    content.tickets.push_back(std::move(ticket));
    return cycle.save(content);
  });
}

std::expected<std::vector<Ticket>, std::string> mark_tickets_seen(TicketStore& store,
                                                                  const std::vector<std::string>& ids) {
  // When the save fails, the error comes back instead of the list, so the seen marks are returned
  // only once written; ids not in the file are ignored.
  return store.locked([&](TicketStore::Cycle& cycle) -> std::expected<std::vector<Ticket>, std::string> {
    TicketFile content = cycle.read();
    for (Ticket& t : content.tickets) {
      if (std::find(ids.begin(), ids.end(), t.id) != ids.end()) t.unread = false;
    }
    if (auto saved = cycle.save(content); !saved) return std::unexpected(std::move(saved.error()));
    return std::move(content.tickets);
  });
}

}  // namespace tarvo::launcher
