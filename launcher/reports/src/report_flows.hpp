#pragma once
// The seams of the report and answer flows: the builder's, the random source of report keys and
// form boundaries, and the player's folders. The product uses the defaults; tests replace them.

#include <filesystem>
#include <functional>
#include <optional>

#include "api/report_server.hpp"
#include "build/build_report.hpp"
#include "tarvo/launcher/reports/report_flow.hpp"
#include "tarvo/platform/user_dirs.hpp"

namespace tarvo::launcher {

struct ReportFlowSeams {
  ReportBuildSeams build;
  RandomHex random = core::random_hex;
  std::function<std::optional<std::filesystem::path>()> desktop_dir = platform::desktop_dir;
  std::function<std::optional<std::filesystem::path>()> downloads_dir = platform::downloads_dir;
  // The upload's time limit.
  std::chrono::milliseconds upload_time_limit = kUploadTimeLimit;
};

// Where an archive waits for the player: the desktop folder when it exists, else the download
// folder when it exists, else `reports_dir`.
std::filesystem::path player_report_folder(const ReportFlowSeams& seams, const std::filesystem::path& reports_dir);

// The data folder's "reports" folder.
std::filesystem::path reports_folder(const Paths& paths);

// Runs `build` on a worker thread of its own and waits for it. A worker that cannot start or
// fails unexpectedly gives a text naming the failure.
std::expected<BuiltReport, std::string> build_on_worker(const std::function<std::expected<BuiltReport, std::string>()>& build);

// The whole file, or the system's error text.
std::expected<std::string, std::string> read_archive(const std::filesystem::path& path);

std::expected<ReportResult, std::string> report_problem_flow(Launcher& launcher, const Paths& paths,
                                                             TicketStore& tickets, std::string_view game,
                                                             const ReportInput& input, std::string_view send_id,
                                                             const ReportFlowSeams& seams);

std::expected<Ticket, std::string> answer_ticket_flow(Launcher& launcher, const Paths& paths, TicketStore& tickets,
                                                      std::string_view ticket_id, std::string_view text,
                                                      bool attach_logs, const ReportFlowSeams& seams);

}  // namespace tarvo::launcher
