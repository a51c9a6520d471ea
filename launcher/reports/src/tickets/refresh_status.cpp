/*
 * Folds one report-server status answer into a stored ticket and tells whether the player should
 * see it as news. Small readers pull a text member, the message list and the count of non-player
 * messages out of the JSON answer. read_report_status compares these with the ticket before
 * overwriting it, so the decision is made on the old values. A missing member and a non-text
 * member both read as an empty string.
 */
#include "tarvo/core/json.hpp"
#include "tarvo/launcher/reports/refresh.hpp"

#include <algorithm>

namespace tarvo::launcher {
namespace {

namespace json = core::json;

// A missing member and a member that is not a string both give an empty string, so an absent text
// cannot be told from an empty one.
std::string text_member(const json::Value& answer, std::string_view name) {
  const json::Value* member = answer.find(name);
  const std::string* text = member != nullptr ? member->as_string() : nullptr;
  return text != nullptr ? *text : std::string();
}

// The answer's messages by the Message rules; one unreadable message empties the whole list.
std::vector<Message> messages_member(const json::Value& answer) {
  const json::Value* member = answer.find("messages");
  if (member == nullptr) return {};
  // The member goes back through compact text so the typed Message parser applies its rules; a
  // missing member gives an empty list.
  auto messages = json::parse<std::vector<Message>>(json::to_compact(*member));
  return messages ? std::move(*messages) : std::vector<Message>{};
}

// Counts messages whose sender is anything but "player", so replies from the other side raise the
// count and the player's own messages do not.
std::size_t team_messages(const std::vector<Message>& messages) {
  return static_cast<std::size_t>(
      std::count_if(messages.begin(), messages.end(), [](const Message& m) { return m.from != "player"; }));
}

}  // namespace

bool read_report_status(Ticket& ticket, const json::Value& answer) {
  std::string status = text_member(answer, "status");
  std::string fixed_in = text_member(answer, "fixedIn");
  std::vector<Message> messages = messages_member(answer);

  bool changed = false;
  // An empty status counts as absent: it is never a change and never overwrites the stored one,
  // while fixedIn, updatedAt and the messages are always replaced below.
  if (!status.empty() && status != ticket.status) {
    changed = true;
  } else if (fixed_in != ticket.fixed_in) {
    changed = true;
  } else {
    // Only growth counts: 2 stored team messages and 3 in the answer give true, while fewer (or an
    // empty list after a parse failure) give false and still replace the stored list.
    changed = team_messages(messages) > team_messages(ticket.messages);
  }

  if (!status.empty()) ticket.status = std::move(status);
  ticket.fixed_in = std::move(fixed_in);
  ticket.updated_at = text_member(answer, "updatedAt");
  ticket.messages = std::move(messages);
  return changed;
}

}  // namespace tarvo::launcher
