#pragma once
// The seams of the report builder: where its random text, its crash-report roots and its
// system scripts come from. The product uses the defaults; tests replace them.

#include <cstdint>
#include <functional>
#include <string>

#include "../archive/report_identity.hpp"
#include "tarvo/core/util.hpp"
#include "tarvo/launcher/reports/diagnostics.hpp"
#include "tarvo/launcher/reports/problem_report.hpp"
#include "tarvo/launcher/reports/wer.hpp"

namespace tarvo::launcher {

// Runs one system script within a limit of whole seconds and gives its output.
using ScriptRunner = std::function<std::string(const DiagnosticCommand& command, std::uint64_t limit_seconds)>;

struct ReportBuildSeams {
  RandomHex random = core::random_hex;
  // Read from the environment when the seams are made.
  WerRoots wer_roots = WerRoots::from_environment();
  ScriptRunner run_script = [](const DiagnosticCommand& command, std::uint64_t limit_seconds) {
    return run_diagnostic_script(command, limit_seconds);
  };
};

// build_problem_report with its seams given.
std::expected<BuiltReport, std::string> build_problem_report(Launcher& launcher, std::string_view game,
                                                             const ReportInput& input,
                                                             const std::optional<std::string>& answer_to,
                                                             const std::filesystem::path& logs_dir,
                                                             const std::filesystem::path& reports_dir,
                                                             const ReportBuildSeams& seams);

// Above this size an archive that holds dumps is written again without them.
inline constexpr std::uint64_t kReportArchiveMaxBytes = 50'331'648;

}  // namespace tarvo::launcher
