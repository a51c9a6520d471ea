#pragma once
// A sent problem report as the launcher keeps it to follow the support side's answers (Ticket),
// and one entry of the conversation about it (Message), with their JSON form.
//
// Reading is strict: a field's value must have its type (null is refused everywhere), a key
// given twice is refused, and the required fields are named in declaration order when missing
// ("missing field `createdAt`"). Keys that are not fields are skipped and gone after the next
// write. Every field is always written, in declaration order.

#include <string>
#include <vector>

#include "tarvo/core/json.hpp"

namespace tarvo::launcher {

struct Message {
  std::string from;  // "player" for the player's own answers; anything else is the support side
  std::string name;  // the writer's display name; empty for the player
  std::string text;
  std::string at;    // UTC RFC 3339
  friend bool operator==(const Message&, const Message&) = default;
};

struct Ticket {
  std::string id;              // the report's number at the report web API
  std::string game_id;
  std::string category;
  std::string category_label;
  std::string description;
  std::string created_at;      // UTC RFC 3339
  std::string status;          // "new" when made; then what the support side says
  std::string fixed_in;
  std::string updated_at;      // UTC RFC 3339
  std::vector<Message> messages;
  bool unread = false;
  friend bool operator==(const Ticket&, const Ticket&) = default;
};

// A list of tickets as the ticket commands answer it: a JSON array ("[]" when empty).
std::string tickets_to_json(const std::vector<Ticket>& tickets);

}  // namespace tarvo::launcher

namespace tarvo::core::json {

template <>
struct Record<launcher::Message> {
  static constexpr std::string_view name = "Message";
  static constexpr auto fields = std::make_tuple(field("from", &launcher::Message::from),
                                                 field_or_default("name", &launcher::Message::name),
                                                 field_or_default("text", &launcher::Message::text),
                                                 field_or_default("at", &launcher::Message::at));
};

template <>
struct Record<launcher::Ticket> {
  static constexpr std::string_view name = "Ticket";
  static constexpr auto fields = std::make_tuple(
      field("id", &launcher::Ticket::id), field("gameId", &launcher::Ticket::game_id),
      field("category", &launcher::Ticket::category), field("categoryLabel", &launcher::Ticket::category_label),
      field_or_default("description", &launcher::Ticket::description),
      field("createdAt", &launcher::Ticket::created_at), field_or_default("status", &launcher::Ticket::status),
      field_or_default("fixedIn", &launcher::Ticket::fixed_in),
      field_or_default("updatedAt", &launcher::Ticket::updated_at),
      field_or_default("messages", &launcher::Ticket::messages), field_or_default("unread", &launcher::Ticket::unread));
};

}  // namespace tarvo::core::json
