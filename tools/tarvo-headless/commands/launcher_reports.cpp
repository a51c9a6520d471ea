// Problem reports and answers: report_build GAME INPUT ANSWER_TO FOLDER,
// report_problem GAME INPUT, refresh_tickets FORCE, answer_ticket ID TEXT ATTACH.
#include <string>

#include "launcher_ops.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/launcher/reports/problem_report.hpp"
#include "tarvo/launcher/reports/report_flow.hpp"

namespace tarvo::headless {

// What the builder made, with the texts of the upload form; `sendError` and `sent` belong to
// the report flow and are left out.
struct BuiltView {
  std::string id;
  std::string path;
  // Filled from the builder's result in report_build; the 0 only applies to a view made by
  // default.
  std::uint64_t bytes = 0;
  std::vector<std::string> files;
  // Written as a nested record under the "fields" key.
  launcher::ReportFields fields;
};

}  // namespace tarvo::headless

namespace tarvo::core::json {

// This specialisation tells core::json how to write a BuiltView: `name` names the record, and
// `fields` pairs each JSON key with the member it reads.
template <>
struct Record<headless::BuiltView> {
  static constexpr std::string_view name = "BuiltReport";
  static constexpr auto fields = std::make_tuple(
      field("id", &headless::BuiltView::id), field("path", &headless::BuiltView::path),
      field("bytes", &headless::BuiltView::bytes), field("files", &headless::BuiltView::files),
      field("fields", &headless::BuiltView::fields));
};

}  // namespace tarvo::core::json

namespace tarvo::headless {

namespace {

// A parse failure keeps the parser's text behind an "input: " prefix, so the caller can tell which
// argument was wrong.
std::expected<launcher::ReportInput, std::string> report_input(const std::string& json) {
  auto input = core::json::parse<launcher::ReportInput>(json);
  if (!input) return std::unexpected("input: " + input.error().text());
  return std::move(*input);
}

OpResult report_build(LauncherSession& session, const OpArgs& args) {
  // INPUT is parsed before anything is built, so malformed form text fails without reaching the
  // launcher.
  auto input = report_input(args.json(1));
  if (!input) return std::unexpected(input.error());
  // The arguments are the game ID (0), the parsed input, ANSWER_TO (2, which may be absent), the
  // session's logs folder and FOLDER (3).
  auto built = launcher::build_problem_report(session.launcher(), args.text(0), *input, args.optional_text(2),
                                              session.paths().logs_dir, args.text(3));
  if (!built) return std::unexpected(built.error());
  // Only id, path, bytes, files and fields are copied into the view, so nothing else from the
  // builder's result reaches the answer.
  return core::json::to_compact(BuiltView{built->id, built->path, built->bytes, built->files, built->fields});
}

OpResult report_problem(LauncherSession& session, const OpArgs& args) {
  auto input = report_input(args.json(1));
  if (!input) return std::unexpected(input.error());
  // Unlike report_build, this flow is also given the session's paths and ticket store.
  auto result =
      launcher::report_problem_flow(session.launcher(), session.paths(), session.tickets(), args.text(0), *input);
  if (!result) return std::unexpected(result.error());
  return core::json::to_compact(*result);
}

OpResult refresh_tickets(LauncherSession& session, const OpArgs& args) {
  // FORCE is read as a flag, and the call has no error branch here, so its result is always
  // serialised.
  return core::json::to_compact(launcher::refresh_tickets(session.launcher(), session.tickets(), args.flag(0)));
}

OpResult answer_ticket(LauncherSession& session, const OpArgs& args) {
  // Argument 0 is the ticket ID, 1 the answer text and 2 the ATTACH flag.
  auto ticket = launcher::answer_ticket_flow(session.launcher(), session.paths(), session.tickets(), args.text(0),
                                             args.text(1), args.flag(2));
  if (!ticket) return std::unexpected(ticket.error());
  return core::json::to_compact(*ticket);
}

// The kinds must match the indexes report_build reads: 0 Text, 1 Json, 2 OptionalText, 3 Text.
const OperationRegistration report_build_op{
    Operation{"report_build", {ArgKind::Text, ArgKind::Json, ArgKind::OptionalText, ArgKind::Text}, report_build}};
const OperationRegistration report_problem_op{
    Operation{"report_problem", {ArgKind::Text, ArgKind::Json}, report_problem}};
const OperationRegistration refresh_tickets_op{Operation{"refresh_tickets", {ArgKind::Flag}, refresh_tickets}};
const OperationRegistration answer_ticket_op{
    Operation{"answer_ticket", {ArgKind::Text, ArgKind::Text, ArgKind::Flag}, answer_ticket}};

}  // namespace

}  // namespace tarvo::headless
