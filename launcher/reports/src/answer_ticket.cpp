/*
 * Sends the player's answer to a kept report to the report web API and records it on the ticket.
 * The ticket is first checked against an unlocked listing of tickets.json and the report-number
 * form. When logs are wanted, the logs archive is built outside the store's lock. Under the lock
 * the file is read again for the report key, the multipart answer is posted and the ticket's
 * status is asked for. The ticket is then updated and saved. The second overload only supplies
 * default seams.
 */
#include <algorithm>

#include "api/report_server.hpp"
#include "report_flows.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/utf8.hpp"
#include "tarvo/core/util.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/reports/report_folder.hpp"

namespace tarvo::launcher {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "tarvo_launcher::tickets";
constexpr std::string_view kNoAnswerApi = "Reports can't be answered from this launcher.";
constexpr std::string_view kNotHere = "This report isn't on this computer any more.";
constexpr std::string_view kNothingToSend = "Write an answer first.";

// Characters as Unicode counts them, not bytes.
std::size_t character_count(std::string_view text) {
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é" (C3 A9) counts as
  // one; the log line reports this count instead of the answer's text.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

Ticket* find_ticket(std::vector<Ticket>& tickets, std::string_view id) {
  // The first ticket with exactly that id; the pointer stays valid only while the vector is not
  // resized, reordered or shrunk.
  auto it = std::find_if(tickets.begin(), tickets.end(), [&](const Ticket& t) { return t.id == id; });
  return it == tickets.end() ? nullptr : &*it;
}

}  // namespace

std::expected<Ticket, std::string> answer_ticket_flow(Launcher& launcher, const Paths& paths, TicketStore& tickets,
                                                      std::string_view ticket_id, std::string_view text,
                                                      bool attach_logs, const ReportFlowSeams& seams) {
  // Without an answer address in the configuration, the flow refuses before reading any file.
  const std::optional<ReportApi>& api = launcher.config.report_api;
  if (!api) return std::unexpected(std::string(kNoAnswerApi));

  // An id edited into tickets.json would end up in a file name and a form.
  std::vector<Ticket> listed = tickets_list(tickets);
  // `listed` is read without the lock; it only supplies the category and game for the logs build,
  // and the locked cycle looks everything up again.
  const Ticket* listed_ticket = find_ticket(listed, ticket_id);
  if (listed_ticket == nullptr || !is_report_number(ticket_id)) return std::unexpected(std::string(kNotHere));

  // The trimmed text is what is sent and recorded; an empty answer is accepted only when logs go
  // with it.
  const std::string trimmed(core::trim_white_space(text));
  if (trimmed.empty() && !attach_logs) return std::unexpected(std::string(kNothingToSend));

  // The logs archive is built before the store's lock is taken, so a long build does not hold
  // up the other ticket commands.
  std::optional<std::string> logs;
  if (attach_logs) {
    const fs::path reports_dir = reports_folder(paths);
    const ReportInput input{listed_ticket->category, std::string(text), ""};
    const std::string game = listed_ticket->game_id;
    const std::optional<std::string> answer_to{std::string(ticket_id)};
    auto built = build_on_worker([&] {
      return build_problem_report(launcher, game, input, answer_to, paths.logs_dir, reports_dir, seams.build);
    });
    if (!built) return std::unexpected(built.error());
    // The built archive's bytes are held in memory so the lock is not needed while reading them.
    auto archive = read_archive(fs::path(built->path));
    if (!archive) return std::unexpected(archive.error());
    logs = std::move(*archive);
    list_report_folder(reports_dir);
  }

  return tickets.locked([&](TicketStore::Cycle& cycle) -> std::expected<Ticket, std::string> {
    TicketFile content = cycle.read();
    // The key comes from the read made under the lock, since the file may have changed after the
    // listing.
    const auto key = content.keys.find(std::string(ticket_id));
    if (key == content.keys.end()) return std::unexpected(std::string(kNotHere));

    MultipartForm form = new_multipart_form(seams.random);
    multipart_text_part(form, "reportId", ticket_id);
    multipart_text_part(form, "key", key->second);
    multipart_text_part(form, "text", trimmed);
    if (logs) multipart_file_part(form, std::string(ticket_id) + "-answer.zip", *logs);
    // The send happens inside the lock, so no other ticket command can rewrite tickets.json
    // between reading the key and saving.
    ReportAnswer sent = send_report_form(ReportRequest{kAnswerTimeLimit, api->answer, multipart_end(std::move(form))});
    if (!sent) return std::unexpected(sent.error().display());
    core::log::info(kTarget, "answered ticket {} ({} characters{})", ticket_id, character_count(trimmed),
                    logs ? ", with logs" : "");

    // Looked up in the locked read, not in `listed`.
    Ticket* ticket = find_ticket(content.tickets, ticket_id);
    if (ticket == nullptr) return std::unexpected(std::string(kNotHere));
    // A failed status request does not fail the flow, because the answer is already sent; the
    // answer is then added locally as a "player" message stamped with the current UTC time.
    ReportAnswer status = post_ticket_form(*api, ticket_id, key->second, seams.random);
    if (status) {
      read_report_status(*ticket, *status);
    } else {
      core::log::info(kTarget, "ticket {} after the answer: {}", ticket_id, status.error().display());
      ticket->messages.push_back(
          Message{"player", "", trimmed, core::rfc3339_from_unix(launcher.clock.now_utc().seconds)});
    }
    // Copied before saving, because the save's retention rules sort and may drop tickets in
    // content.tickets, which can move or remove what `ticket` points at.
    Ticket answered = *ticket;
    if (auto saved = cycle.save(content); !saved) return std::unexpected(saved.error());
    return answered;
  });
}

std::expected<Ticket, std::string> answer_ticket_flow(Launcher& launcher, const Paths& paths, TicketStore& tickets,
                                                      std::string_view ticket_id, std::string_view text,
                                                      bool attach_logs) {
  // Default seams, as used outside tests.
  return answer_ticket_flow(launcher, paths, tickets, ticket_id, text, attach_logs, ReportFlowSeams{});
}

}  // namespace tarvo::launcher
