// Ticket and Message records: what the reader accepts and refuses, and the written form.
#include <gtest/gtest.h>

#include "tarvo/launcher/reports/ticket.hpp"
#include "tarvo/launcher/reports/ticket_store.hpp"

namespace tarvo::launcher {
namespace {

using core::json::parse;

// The smallest ticket the reader accepts: the five required fields and none of the optional ones.
constexpr std::string_view kMinimal =
    R"({"id":"R-1","gameId":"mirandel","category":"crash","categoryLabel":"The game crashes","createdAt":"2026-01-01T00:00:00Z"})";

TEST(TicketRecords, AMinimalTicketReadsWithDefaultsAndIsWrittenWhole) {
  // Fields absent from the input read as empty strings, an empty message list and unread false.
  const auto ticket = parse<Ticket>(kMinimal);
  ASSERT_TRUE(ticket) << ticket.error().text();
  // The aggregate follows the written key order: id, gameId, category, categoryLabel, description,
  // createdAt, status, fixedIn, updatedAt, messages, unread.
  EXPECT_EQ(*ticket, (Ticket{"R-1", "mirandel", "crash", "The game crashes", "", "2026-01-01T00:00:00Z", "", "", "", {}, false}));
  // Writing emits every field, defaults included, so reading and then writing fills in the
  // optional keys the input left out.
  EXPECT_EQ(core::json::to_compact(*ticket),
            R"({"id":"R-1","gameId":"mirandel","category":"crash","categoryLabel":"The game crashes","description":"",)"
            R"("createdAt":"2026-01-01T00:00:00Z","status":"","fixedIn":"","updatedAt":"","messages":[],"unread":false})");
}

TEST(TicketRecords, MessagesAndUnknownKeys) {
  // Unknown keys of any shape, at the ticket level ("extra") or inside a message ("n"), are
  // skipped on reading.
  const auto ticket = parse<Ticket>(
      R"({"extra":[1,{"a":null}],"id":"R-1","gameId":"g","category":"c","categoryLabel":"l","createdAt":"t",)"
      R"("messages":[{"from":"Support","n":5},{"from":"player","name":"","text":"hi","at":"x"}],"unread":true})");
  ASSERT_TRUE(ticket) << ticket.error().text();
  // Within a message only "from" is required; a missing name, text or time reads as an empty
  // string.
  EXPECT_EQ(ticket->messages, (std::vector<Message>{{"Support", "", "", ""}, {"player", "", "hi", "x"}}));
  EXPECT_TRUE(ticket->unread);
  const std::string written = core::json::to_compact(*ticket);
  // A skipped key is not carried over, so writing drops it.
  EXPECT_EQ(written.find("extra"), std::string::npos);
  // A written message keeps all four keys, even the empty ones.
  EXPECT_NE(written.find(R"({"from":"Support","name":"","text":"","at":""})"), std::string::npos) << written;
}

TEST(TicketRecords, RefusedTickets) {
  struct Case {
    const char* name;
    std::string_view json;
    std::string_view error;
  };
  // Each case fails for one reason. The texts are the reader's exact wording, so rewording an
  // error breaks this test. Required fields are checked in declaration order, so the first missing
  // one is named. Keys are matched case-sensitively, so "Id" leaves id missing.
  const Case cases[] = {
      {"null text", R"({"id":"R-1","gameId":"g","category":"c","categoryLabel":"l","createdAt":"t","fixedIn":null})",
       "invalid type: null, expected a string"},
      {"no createdAt", R"({"id":"R-1","gameId":"g","category":"c","categoryLabel":"l"})", "missing field `createdAt`"},
      {"first missing field named", R"({"createdAt":"t"})", "missing field `id`"},
      {"unread as text", R"({"id":"R-1","gameId":"g","category":"c","categoryLabel":"l","createdAt":"t","unread":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {"status twice",
       R"({"id":"R-1","gameId":"g","category":"c","categoryLabel":"l","createdAt":"t","status":"new","status":"x"})",
       "duplicate field `status`"},
      {"message without from", R"({"id":"R-1","gameId":"g","category":"c","categoryLabel":"l","createdAt":"t","messages":[{}]})",
       "missing field `from`"},
      {"messages null", R"({"id":"R-1","gameId":"g","category":"c","categoryLabel":"l","createdAt":"t","messages":null})",
       "invalid type: null, expected a sequence"},
      {"Id in another case", R"({"Id":"R-1","gameId":"g","category":"c","categoryLabel":"l","createdAt":"t"})",
       "missing field `id`"},
  };
  for (const auto& c : cases) {
    // ASSERT_FALSE stops at the first case that unexpectedly parses, before its error() would be
    // read.
    const auto ticket = parse<Ticket>(c.json);
    ASSERT_FALSE(ticket) << c.name;
    EXPECT_EQ(ticket.error().message(), c.error) << c.name;
  }
}

TEST(TicketRecords, TheKeyMapIsWrittenInByteOrderAndKeepsTheLastValue) {
  // A duplicate key in the map keeps its last value ("b" ends as "3"). A file with no "tickets"
  // reads as an empty list.
  const auto file = parse<TicketFile>(R"({"keys":{"b":"2","a":"1","B":"x","b":"3"}})");
  ASSERT_TRUE(file) << file.error().text();
  // Keys are written in byte order, so uppercase "B" comes before "a".
  EXPECT_EQ(core::json::to_compact(*file), R"({"tickets":[],"keys":{"B":"x","a":"1","b":"3"}})");
  // Key values must be strings: a number or a null refuses the whole file.
  EXPECT_FALSE(parse<TicketFile>(R"({"keys":{"a":1}})"));
  EXPECT_FALSE(parse<TicketFile>(R"({"keys":{"a":null}})"));
  // An empty list is written as a bare empty array.
  EXPECT_EQ(tickets_to_json({}), "[]");
}

}  // namespace
}  // namespace tarvo::launcher
