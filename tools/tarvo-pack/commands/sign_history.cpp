// tarvo-pack history: signs a channel's history, made from builds already on the server or
// taken verbatim from a document file.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "../commands.hpp"
#include "tarvo/core/history.hpp"
#include "tarvo/core/layout.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/core/rfc3339.hpp"
#include "tarvo/pack/sign.hpp"
#include "tarvo/pack/sign_options.hpp"

namespace tarvo::pack {
namespace {

constexpr std::string_view kUsage =
    "history --server ROOT --game G --platform P --channel C --key KEYFILE "
    "(--build BUILD[:TITLE]... | --payload FILE)";

// Launchers take a history's first entry as the newest build ("What's new", the build a pin
// falls back to), so the document lists the newest first.
std::optional<core::Rfc3339Instant> instant_of(const core::HistoryEntry& entry) {
  return core::parse_rfc3339_instant(entry.date);
}

bool later(const std::optional<core::Rfc3339Instant>& a, const std::optional<core::Rfc3339Instant>& b) {
  if (!a || !b) return a.has_value() && !b.has_value();  // an undated entry goes last
  return a->seconds != b->seconds ? a->seconds > b->seconds : a->nanoseconds > b->nanoseconds;
}

// Newest first by each build's date. Builds of the same date (packed within one second) cannot
// be told apart by it: they are taken as given in the order they were made, as the README's
// steps give them, so the one given last goes first. Each such group is named on standard error,
// for the author to check.
void order_newest_first(std::vector<core::HistoryEntry>& entries) {
  std::ranges::reverse(entries);
  std::ranges::stable_sort(entries, [](const core::HistoryEntry& a, const core::HistoryEntry& b) {
    return later(instant_of(a), instant_of(b));
  });
  for (std::size_t first = 0; first < entries.size();) {
    std::size_t end = first + 1;
    while (end < entries.size() && !later(instant_of(entries[first]), instant_of(entries[end]))) ++end;
    if (end - first > 1) {
      std::string ids;
      for (std::size_t i = first; i < end; ++i) ids += (i == first ? "" : ", ") + entries[i].build_id;
      std::fprintf(stderr,
                   "tarvo-pack history: warning: builds %s have the same build date (%s); they are listed as "
                   "given later first, so %s shows as the newest of them: give --build in the order the builds "
                   "were made\n",
                   ids.c_str(), entries[first].date.c_str(), entries[first].build_id.c_str());
    }
    first = end;
  }
}

// The first entry of an author's document that is dated after the one before it, if any.
const core::HistoryEntry* first_out_of_order(const std::vector<core::HistoryEntry>& entries) {
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (later(instant_of(entries[i]), instant_of(entries[i - 1]))) return &entries[i];
  }
  return nullptr;
}

int run(std::span<const std::string> args) {
  const auto fail_usage = [](std::string_view message) { return usage_failed("history", message, kUsage); };
  auto options = SignOptions::parse(args, {"server", "game", "platform", "channel", "key", "build", "payload"});
  if (!options) return fail_usage(options.error());
  std::string values[5];
  const std::string_view names[5] = {"server", "game", "platform", "channel", "key"};
  for (int i = 0; i < 5; ++i) {
    auto v = options->required(names[i]);
    if (!v) return fail_usage(v.error());
    values[i] = std::move(*v);
  }
  const auto& [server, game, platform, channel, key_file] = values;
  const auto payload_file = options->value("payload");
  const auto builds = options->values("build");
  if (payload_file.has_value() == !builds.empty()) return fail_usage("give either --build or --payload");
  for (const auto& [kind, id] : {std::pair{"game id", game}, std::pair{"channel", channel},
                                 std::pair{"platform", platform}}) {
    if (auto ok = core::validate_id(kind, id); !ok) return command_failed("history", ok.error().display());
  }
  auto key = read_key_file(key_file);
  if (!key) return command_failed("history", key.error().display());

  if (payload_file) {
    // An author's document is signed byte for byte; it must still read as a history of this
    // game and channel, or every launcher would refuse it.
    auto text = read_text_file(*payload_file);
    if (!text) return command_failed("history", text.error().display());
    auto doc = core::json::parse<core::HistoryDoc>(*text);
    if (!doc) return command_failed("history", fmt::format("{}: {}", *payload_file, doc.error().text()));
    if (doc->game_id != game || doc->channel != channel) {
      return command_failed("history", fmt::format("{} is for {}/{}", *payload_file, doc->game_id, doc->channel));
    }
    const std::string path = core::history_doc_path(game, platform, channel);
    if (auto ok = write_signed_document(server, path, *key, *text); !ok) {
      return command_failed("history", ok.error().display());
    }
    // Signed as written, but an order launchers would misread is worth a word.
    if (const core::HistoryEntry* entry = first_out_of_order(doc->entries)) {
      std::fprintf(stderr,
                   "tarvo-pack history: warning: %s lists build %s (%s) after an older one; launchers show the "
                   "first entry as the newest build (\"What's new\"), so list the newest first\n",
                   payload_file->c_str(), entry->build_id.c_str(), entry->date.c_str());
    }
    fmt::print("{}\n", path);
    return 0;
  }

  core::HistoryDoc doc{1, game, channel, {}};
  for (const std::string& spec : builds) {
    const auto colon = spec.find(':');
    const std::string build_id = spec.substr(0, colon);
    if (auto ok = core::validate_build_id(build_id); !ok) return command_failed("history", ok.error().display());
    auto build = channel_build_from_server(server, game, platform, build_id);
    if (!build) return command_failed("history", build.error().display());
    core::HistoryEntry entry;
    entry.build_id = build_id;
    entry.version = build->version;
    entry.title = colon == std::string::npos ? std::string() : spec.substr(colon + 1);
    entry.date = build->released_at;
    entry.manifest = build->manifest;
    doc.entries.push_back(std::move(entry));
  }
  order_newest_first(doc.entries);
  auto written = write_history_doc(server, platform, *key, doc);
  if (!written) return command_failed("history", written.error().display());
  fmt::print("{}\n", *written);
  return 0;
}

constexpr std::string_view kSummary =
    "Signs a channel's history, made from builds on the server (listed newest first by their build date; of builds "
    "of the same date, the one given later first, with a warning) or taken from a document file as written (newest first, since launchers "
    "show the first entry as the newest build), and prints its server path.";

const Registration reg{Command{"history", kUsage, kSummary, run}};

}  // namespace
}  // namespace tarvo::pack
