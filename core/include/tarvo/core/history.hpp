#pragma once
// The history document: the builds released on one channel, newest first as the writer chose.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvo/core/channel.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/core/signed.hpp"

namespace tarvo::core {

struct HistoryEntry {
  std::string build_id;
  std::string version;
  std::string title;
  std::string date;  // display text, never parsed
  bool required = false;
  std::string markdown;
  std::optional<FileRef> manifest;
  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

struct HistoryDoc {
  std::uint32_t schema = 0;
  std::string game_id;
  std::string channel;
  std::vector<HistoryEntry> entries;  // document order, duplicates kept
  friend bool operator==(const HistoryDoc&, const HistoryDoc&) = default;
};

// Fetches, verifies and reads the history of `game`/`channel`. A missing document (HTTP 404)
// is the empty history. Runs on any thread; blocks while fetching; setting `control`'s cancel
// flag ends it with Cancelled.
Result<HistoryDoc> load_history_doc(const RemoteContext& context, std::string_view game, std::string_view channel,
                                    const TransferControl& control);

// The channel build a history entry stands for, when the launcher targets an earlier build;
// none when the entry names no manifest. Sizes are unknown there and read 0.
std::optional<ChannelBuild> clone_doc(const HistoryEntry& entry);

}  // namespace tarvo::core

namespace tarvo::core::json {

template <>
struct Record<HistoryEntry> {
  static constexpr std::string_view name = "HistoryEntry";
  static constexpr auto fields = std::make_tuple(
      field("buildId", &HistoryEntry::build_id), field("version", &HistoryEntry::version),
      field("title", &HistoryEntry::title), field("date", &HistoryEntry::date),
      field("required", &HistoryEntry::required), field_omit_default("markdown", &HistoryEntry::markdown),
      field_omit_default("manifest", &HistoryEntry::manifest));
};

template <>
struct Record<HistoryDoc> {
  static constexpr std::string_view name = "HistoryDoc";
  static constexpr auto fields =
      std::make_tuple(field("schema", &HistoryDoc::schema), field("gameId", &HistoryDoc::game_id),
                      field("channel", &HistoryDoc::channel), field("entries", &HistoryDoc::entries));
};

}  // namespace tarvo::core::json
