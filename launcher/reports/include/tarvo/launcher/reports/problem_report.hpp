#pragma once
// The problem-report archive: everything the support team needs about one game in one ZIP file
// (the game's and the launcher's logs, crash folders, run logs, hang captures, crash-report
// entries, a system summary, the diagnostic survey, dumps within a budget, and report.json),
// written into a folder the caller chooses.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvo/core/json.hpp"
#include "tarvo/launcher/reports/report_flow.hpp"

namespace tarvo::launcher {

class Launcher;

// The texts of the upload form, taken while the report was built.
struct ReportFields {
  std::string category;        // the mapped category id ("other" for an unknown one)
  std::string category_label;
  std::string description;     // trimmed
  std::string contact;         // trimmed
  std::string game;            // the game id
  std::string game_version;    // the installed version; empty when nothing is installed
  std::string channel;
  std::string launcher_version;
  std::string os_version;      // from the system summary
  friend bool operator==(const ReportFields&, const ReportFields&) = default;
};

// What the builder made.
struct BuiltReport {
  std::string id;
  std::string path;                 // the archive's full path as display text
  std::vector<std::string> files;   // "report.json", the entry names, the dump names
  ReportFields fields;
  std::optional<std::string> send_error;  // always none here; the report flow fills it
  std::uint64_t bytes = 0;          // the archive's size after the last write; 0 when unknown
  bool sent = false;                // always false here
  friend bool operator==(const BuiltReport&, const BuiltReport&) = default;
};

// Builds the archive of `game` into `reports_dir` (created with its parents when missing) and
// names it "Tarvo problem report {local %Y-%m-%d %H%M} {id}{ answer}.zip", first removing from
// `reports_dir` the temporary files that reports killed part-way left there. A new report gets
// the id "R-" + 6 random hex digits; `answer_to` (a ticket's report number) is used unchanged.
// Collection is best effort and silent; the errors are "unknown game '{}'", "not a report
// number" (for `answer_to`), the random source's text, "Can't create {}: {}" and the archive
// writer's "Can't write {}: {}". Reads the launcher through its own operations (configuration,
// views, install folder, run records, last run) and takes each of its locks only briefly.
// Blocks for as long as the collection takes (two system scripts of up to 20 s and 90 s): a
// worker thread that may block, never the UI thread.
std::expected<BuiltReport, std::string> build_problem_report(Launcher& launcher, std::string_view game,
                                                             const ReportInput& input,
                                                             const std::optional<std::string>& answer_to,
                                                             const std::filesystem::path& logs_dir,
                                                             const std::filesystem::path& reports_dir);

}  // namespace tarvo::launcher

namespace tarvo::core::json {

template <>
struct Record<launcher::ReportFields> {
  static constexpr std::string_view name = "ReportFields";
  static constexpr auto fields = std::make_tuple(
      field("category", &launcher::ReportFields::category),
      field("categoryLabel", &launcher::ReportFields::category_label),
      field("description", &launcher::ReportFields::description), field("contact", &launcher::ReportFields::contact),
      field("game", &launcher::ReportFields::game), field("gameVersion", &launcher::ReportFields::game_version),
      field("channel", &launcher::ReportFields::channel),
      field("launcherVersion", &launcher::ReportFields::launcher_version),
      field("osVersion", &launcher::ReportFields::os_version));
};

}  // namespace tarvo::core::json
