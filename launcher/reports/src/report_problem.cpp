#include <fmt/format.h>

#include <chrono>
#include <system_error>

#include "api/report_server.hpp"
#include "report_flows.hpp"
#include "tarvo/core/error.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/util.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/reports/report_folder.hpp"
#include "tarvo/platform/system.hpp"

namespace tarvo::launcher {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "tarvo_launcher::commands";
constexpr std::size_t kReportKeyBytes = 16;
constexpr std::string_view kCancelledText = "you cancelled the sending";

// A time limit in words: "2 minutes", "1 second", "1500 milliseconds".
std::string duration_words(std::chrono::milliseconds limit) {
  const auto count = limit.count();
  const auto words = [](long long n, std::string_view unit) {
    return fmt::format("{} {}{}", n, unit, n == 1 ? "" : "s");
  };
  if (count > 0 && count % 60'000 == 0) return words(count / 60'000, "minute");
  if (count % 1000 == 0) return words(count / 1000, "second");
  return words(count, "millisecond");
}

// Why an upload failed, as the player reads it after "It couldn't be sent (…)": what happened in
// words, without the HTTP client's text, which only the log keeps. A server that was reached is
// never blamed on the player's connection.
std::string failed_upload_text(const ReportServerError& error, std::chrono::milliseconds limit) {
  switch (error.kind()) {
    case ReportServerError::Kind::Unreachable:
      // Refused before any connection: the address is at fault, not the player's network.
      if (error.address_refused()) return error.client_text();
      return "the report server could not be reached; check your internet connection";
    case ReportServerError::Kind::NoAnswer:
      if (error.delivered()) {
        if (error.timed_out()) {
          return fmt::format("the report server was reached but did not answer within {}", duration_words(limit));
        }
        return "the report server was reached but closed the connection without answering";
      }
      if (error.timed_out()) {
        return fmt::format("the report server was reached, but the report could not be sent to it within {}",
                           duration_words(limit));
      }
      return "the connection to the report server broke off while sending it";
    case ReportServerError::Kind::UnknownReport:
      return "the report server does not take reports at its address";
    case ReportServerError::Kind::Answered:
      if (error.status() == 413) return "the report is larger than the report server takes";
      if (error.status() >= 500) return "the report server had a problem on its side";
      if (!error.message().empty()) return fmt::format("the report server refused it: {}", error.message());
      return "the report server refused it";
    case ReportServerError::Kind::TooLarge:
      return "the report server's answer could not be read";
    case ReportServerError::Kind::Cancelled:
      if (error.delivered()) {
        return "you cancelled the sending after the whole report had reached the report server, before it answered";
      }
      return std::string(kCancelledText);
  }
  return "the report server refused it";
}

// The team named in the text of a report the player sends on: the publisher the configuration
// gives for the game, else the game's own name.
std::string team_of(const Launcher& launcher, std::string_view game) {
  auto config = find_game_config(launcher.config.games, game);
  if (!config) return {};
  const GameConfig& g = **config;
  if (g.player_log && !g.player_log->company.empty()) return g.player_log->company;
  return g.name;
}

// Unregisters the send however the flow ends.
class SendRegistration {
 public:
  SendRegistration(ReportSends& sends, std::string_view id) : sends_(sends), id_(id), control_(sends.begin(id)) {}
  ~SendRegistration() { sends_.end(id_); }
  SendRegistration(const SendRegistration&) = delete;
  SendRegistration& operator=(const SendRegistration&) = delete;
  const core::TransferControlPtr& control() const { return control_; }

 private:
  ReportSends& sends_;
  std::string id_;
  core::TransferControlPtr control_;
};

ReportResult result_of(const BuiltReport& built, std::string team) {
  return ReportResult{built.id, built.path, built.bytes, built.sent, built.send_error, false, false, std::move(team),
                      built.files};
}

FinishedForm upload_form(const BuiltReport& built, std::string_view key, std::string_view archive,
                         const RandomHex& random) {
  const ReportFields& f = built.fields;
  MultipartForm form = new_multipart_form(random);
  multipart_text_part(form, "reportId", built.id);
  multipart_text_part(form, "key", key);
  multipart_text_part(form, "category", f.category);
  multipart_text_part(form, "categoryLabel", f.category_label);
  multipart_text_part(form, "description", f.description);
  multipart_text_part(form, "contact", f.contact);
  multipart_text_part(form, "game", f.game);
  multipart_text_part(form, "gameVersion", f.game_version);
  multipart_text_part(form, "channel", f.channel);
  multipart_text_part(form, "launcherVersion", f.launcher_version);
  multipart_text_part(form, "os", platform::os_name());
  multipart_text_part(form, "osVersion", f.os_version);
  // Named after the report, not the file on disk, so the server files it under its number.
  multipart_file_part(form, built.id + ".zip", archive);
  return multipart_end(std::move(form));
}

// Moves the archive where the player can find it and send it by other means. Best effort: the
// result keeps the old path unless the archive really is at the new one.
void move_to_player_folder(ReportResult& result, const fs::path& folder) {
  const fs::path source(result.path);
  const fs::path destination = folder / source.filename();
  if (!core::create_folder(destination.parent_path())) return;
  std::error_code ec;
  fs::rename(source, destination, ec);
  if (ec) {
    // Another file system: copy, then delete the source.
    ec.clear();
    fs::copy_file(source, destination, fs::copy_options::overwrite_existing, ec);
    if (ec) return;
    fs::remove(source, ec);
    if (ec) return;
  }
  result.path = core::path_display(destination);
}

Ticket new_ticket(const Launcher& launcher, const ReportResult& result, std::string_view game,
                  const ReportFields& fields) {
  Ticket ticket;
  ticket.id = result.id;
  ticket.game_id = std::string(game);
  ticket.category = fields.category;
  ticket.category_label = fields.category_label;
  ticket.description = fields.description;
  ticket.created_at = core::rfc3339_from_unix(launcher.clock.now_utc().seconds);
  ticket.status = "new";
  ticket.updated_at = core::rfc3339_from_unix(launcher.clock.now_utc().seconds);
  return ticket;
}

}  // namespace

std::expected<ReportResult, std::string> report_problem_flow(Launcher& launcher, const Paths& paths,
                                                             TicketStore& tickets, std::string_view game,
                                                             const ReportInput& input, std::string_view send_id,
                                                             const ReportFlowSeams& seams) {
  const SendRegistration registration(tickets.sends(), send_id);
  const fs::path reports_dir = reports_folder(paths);
  const fs::path player_dir = player_report_folder(seams, reports_dir);
  const std::optional<ReportApi>& api = launcher.config.report_api;
  const fs::path target = api ? reports_dir : player_dir;

  auto built = build_on_worker([&] {
    return build_problem_report(launcher, game, input, std::nullopt, paths.logs_dir, target, seams.build);
  });
  if (!built) return std::unexpected(built.error());
  ReportResult result = result_of(*built, team_of(launcher, game));
  if (!api) return result;

  std::string failure;         // for the log
  std::string failure_player;  // for the page
  if (registration.control()->cancelled()) {
    // Cancelled while the archive was being made: nothing goes out.
    failure = "cancelled before the upload";
    failure_player = std::string(kCancelledText);
    result.cancelled = true;
  } else {
    auto key = seams.random(kReportKeyBytes);
    if (!key) return std::unexpected(key.error().display());

    if (auto archive = read_archive(fs::path(built->path)); !archive) {
      failure = archive.error();
      failure_player = "the saved report could not be read back";
    } else {
      ReportRequest request{seams.upload_time_limit, api->upload,
                            upload_form(*built, *key, *archive, seams.random)};
      request.cancel = registration.control();
      ReportAnswer answer = send_report_form(request);
      if (answer) {
        const std::string number = report_number_from_answer(*answer, built->id);
        if (number != built->id) {
          core::log::info(kTarget, "report {} is ticket {} (the number was taken)", built->id, number);
        }
        result.id = number;
        result.sent = true;
      } else {
        const ReportServerError& error = answer.error();
        failure = error.display();
        failure_player = failed_upload_text(error, seams.upload_time_limit);
        // A cancel that came after the whole report went out did not keep it from the server.
        result.delivered = (error.kind() == ReportServerError::Kind::NoAnswer ||
                            error.kind() == ReportServerError::Kind::Cancelled) &&
                           error.delivered();
        result.cancelled = error.kind() == ReportServerError::Kind::Cancelled && !result.delivered;
      }
    }

    if (result.sent) {
      if (auto kept = keep_ticket(tickets, new_ticket(launcher, result, game, built->fields), std::move(*key)); !kept) {
        core::log::warn(kTarget, "ticket {} not kept: {}", result.id, kept.error());
      }
      core::log::info(kTarget, "report {} sent", result.id);
      list_report_folder(reports_dir);
      return result;
    }
  }

  result.send_error = failure_player;
  move_to_player_folder(result, player_dir);
  // Named where it is now: the build's line named the reports folder it was written to.
  core::log::warn(kTarget, "report {} {}: {}; the archive is {}", built->id,
                  result.delivered ? "went to the report server whole but was not confirmed" : "not sent", failure,
                  result.path);
  return result;
}

std::expected<ReportResult, std::string> report_problem_flow(Launcher& launcher, const Paths& paths,
                                                             TicketStore& tickets, std::string_view game,
                                                             const ReportInput& input, std::string_view send_id) {
  return report_problem_flow(launcher, paths, tickets, game, input, send_id, ReportFlowSeams{});
}

}  // namespace tarvo::launcher
