// The launcher content document: reading rules, the game check, the cleaning of media
// references, links, accent and focus, and fetching (404 as none, bytes kept as received).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "signed_server.hpp"
#include "tarvo/core/content.hpp"
#include "tarvo/core/layout.hpp"
#include "test_support.hpp"

namespace tarvo::core {
namespace {

using test::ServedBy;

const std::string kDigits(64, 'e');

// Each image field, link, accent and focus is checked on its own. A value that breaks its rule is
// dropped (nullopt or erased), never rewritten, and the rest of the document stays.
TEST(ValidateContentDoc, DropsEveryValueThatBreaksItsRule) {
  // A reference under this game's own media folder. The cases below change one thing at a time:
  // case, extension, host, folder or length.
  const std::string mine = "resource/mirandel/media/" + kDigits;
  std::string upper_digits = kDigits;
  upper_digits[0] = 'E';
  struct ImageCase {
    std::string reference;
    bool stays;
  };
  // Only the exact lowercase form under resource/<game>/media/ with a .webp or .jpeg ending stays
  // here. An uppercase digit, an uppercase extension, a full URL, another game's folder or 63
  // characters instead of 64 each drop it.
  const ImageCase images[] = {
      {mine + ".webp", true},
      {mine + ".jpeg", true},
      {"resource/mirandel/media/" + upper_digits + ".webp", false},
      {mine + ".PNG", false},
      {"https://cdn.example.org/" + kDigits + ".png", false},
      {"resource/other/media/" + kDigits + ".png", false},
      {mine.substr(0, mine.size() - 1) + ".png", false},
  };
  for (const auto& c : images) {
    LauncherContent content;
    // The same reference goes into all four image fields, which shows that each of them follows
    // the same rule.
    content.key_art = content.logo = content.rail_icon = content.setup_art = c.reference;
    const auto cleaned = validate_content_doc(content, "mirandel");
    const std::optional<std::string> expected = c.stays ? std::optional(c.reference) : std::nullopt;
    EXPECT_EQ(cleaned.key_art, expected) << c.reference;
    EXPECT_EQ(cleaned.logo, expected) << c.reference;
    EXPECT_EQ(cleaned.rail_icon, expected) << c.reference;
    EXPECT_EQ(cleaned.setup_art, expected) << c.reference;
  }

  LauncherContent content;
  content.links = {{"website", "https://example.org"}, {"discord", "https://discord.example"},
                   {"licenses", "http://"},           {"Website", "https://example.org"},
                   {"twitter", "https://x.example"},  {"support", "ftp://example.org"},
                   {"status", "HTTPS://example.org"}, {"terms", " https://example.org"}};
  const std::map<std::string, std::string> kept = {
      {"website", "https://example.org"}, {"discord", "https://discord.example"}, {"licenses", "http://"}};
  EXPECT_EQ(validate_content_doc(content, "mirandel").links, kept);

  // An accent stays only as '#' plus exactly six hex digits of either case. A missing '#', five
  // digits, a non-hex digit or a trailing space drop it.
  for (const auto& [accent, stays] : {std::pair{"#1A2b3C", true}, std::pair{"#000000", true}, std::pair{"#12345", false},
                                      std::pair{"1a2b3c4", false}, std::pair{"#12345g", false},
                                      std::pair{"#1a2b3c ", false}}) {
    LauncherContent c;
    c.accent = accent;
    EXPECT_EQ(validate_content_doc(c, "mirandel").accent.has_value(), stays) << accent;
  }
  // A focus stays as "center" or as one lowercase horizontal word, a single space, then a vertical
  // word. Reversed order, capitals, unknown words or a double space drop it.
  for (const auto& [focus, stays] : {std::pair{"center", true}, std::pair{"right bottom", true},
                                     std::pair{"left top", true}, std::pair{"Left", false},
                                     std::pair{"top left", false}, std::pair{"middle", false},
                                     std::pair{"right  bottom", false}}) {
    LauncherContent c;
    c.key_art_focus = focus;
    EXPECT_EQ(validate_content_doc(c, "mirandel").key_art_focus.has_value(), stays) << focus;
  }
}

class ContentTest : public ::testing::TestWithParam<ServedBy> {
 protected:
  // Signs with the server's key, so payloads pass the signature step and reach JSON reading.
  std::vector<std::uint8_t> signed_bytes(std::string_view payload) {
    return test::bytes_of(pack::sign_document(server.key(), payload));
  }
  // Turns the result into one string, so the cases can compare accepted and rejected payloads
  // alike by prefix.
  std::string check_error(std::string_view payload) {
    const auto r = check_content_doc(context, "mirandel", signed_bytes(payload));
    return r ? std::string("(accepted)") : r.error().display();
  }

  test::SignedServer server;
  // Built from server during construction, so server must stay declared above context.
  RemoteContext context = server.context(GetParam());
  TransferControl control;
};

TEST_P(ContentTest, ReadingRules) {
  // The object form needs only gameId; every other field keeps its default.
  const auto only_game = check_content_doc(context, "mirandel", signed_bytes(R"({"gameId":"mirandel"})"));
  ASSERT_TRUE(only_game.has_value()) << only_game.error().display();
  EXPECT_EQ(*only_game, (LauncherContent{.game_id = "mirandel"}));

  // The array form is positional: schema first, then the game id.
  const auto array_form = check_content_doc(context, "mirandel", signed_bytes(R"([1,"mirandel"])"));
  ASSERT_TRUE(array_form.has_value()) << array_form.error().display();
  EXPECT_EQ(*array_form, (LauncherContent{.schema = 1, .game_id = "mirandel"}));

  const std::string payload_error = "invalid data: signed document payload: ";
  const std::string other_game = "update information could not be verified: content document is for another game";
  // A 17-element array. Closing it is accepted, while an 18th element is reported as trailing
  // characters.
  const std::string seventeen = R"([0,"mirandel","","","","",false,false,null,null,null,null,null,"","",null,{})";
  struct Case {
    std::string payload;
    std::string result;  // "(accepted)" or the start of the error text
  };
  // Unknown fields, null for logo and trailing whitespace are accepted. A missing or differently
  // cased gameId counts as another game. Null for a string or boolean field, a negative or
  // fractional schema, or 4294967296 (one past the u32 maximum) is a payload error, and so is a
  // repeated top-level field.
  const Case cases[] = {
      {R"({"gameId":"mirandel","schema":2,"logo":null,"future":[{"a":null}]} )", "(accepted)"},
      {"{}", other_game},
      {R"({"gameId":"Mirandel"})", other_game},
      {seventeen + "]", "(accepted)"},
      {seventeen + ",1]", payload_error + "trailing characters"},
      {R"({"gameId":"mirandel","name":null})", payload_error + "invalid type: null, expected a string"},
      {R"({"gameId":"mirandel","hideStudio":null})", payload_error + "invalid type: null, expected a boolean"},
      {R"({"gameId":"mirandel","schema":-1})", payload_error + "invalid value: integer `-1`, expected u32"},
      {R"({"gameId":"mirandel","schema":1.5})", payload_error + "invalid type: floating point `1.5`, expected u32"},
      {R"({"gameId":"mirandel","schema":4294967296})", payload_error + "invalid value: integer `4294967296`, expected u32"},
      {R"({"gameId":"mirandel","name":"a","name":"b"})", payload_error + "duplicate field `name`"},
      {R"({"gameId":"mirandel","links":{"website":1}})", payload_error + "invalid type: integer `1`, expected a string"},
      {R"({"gameId":"mirandel"} {})", payload_error + "trailing characters"},
  };
  for (const auto& c : cases) {
    // starts_with is used because error texts may carry detail after the part named in the case.
    const std::string text = check_error(c.payload);
    EXPECT_TRUE(text.starts_with(c.result)) << c.payload << "\n" << text;
  }

  // A name given twice inside links keeps the later address.
  const auto twice = check_content_doc(
      context, "mirandel", signed_bytes(R"({"gameId":"mirandel","links":{"website":"ftp://a","website":"https://b"}})"));
  ASSERT_TRUE(twice.has_value());
  // The later duplicate replaces the ftp address before validation runs, so the link survives.
  EXPECT_EQ(twice->links, (std::map<std::string, std::string>{{"website", "https://b"}}));
}

TEST_P(ContentTest, FetchKeepsTheBytesAndChecksThemAgainAlike) {
  LauncherContent content;
  content.schema = 1;
  content.game_id = "mirandel";
  content.name = "Mirandel";
  content.studio = "Studio";
  content.hide_tagline = true;
  content.key_art = "resource/mirandel/media/" + kDigits + ".webp";
  content.logo = "resource/other/media/" + kDigits + ".png";  // dropped
  content.key_art_focus = "center";
  content.accent = "#1a2b3c";
  content.links = {{"website", "https://example.org"}, {"twitter", "https://x.example"}};
  // Writes the signed document into the server's folder, where both sources read it.
  ASSERT_TRUE(pack::write_content_doc(server.root(), server.key(), content).has_value());

  const auto fetched = fetch_content_doc(context, "mirandel", control);
  ASSERT_TRUE(fetched.has_value()) << fetched.error().display();
  ASSERT_TRUE(fetched->has_value());
  // The expected result is the written content minus the logo from another game's folder and the
  // link name outside the kept set.
  LauncherContent expected = content;
  expected.logo.reset();
  expected.links.erase("twitter");
  EXPECT_EQ((*fetched)->content, expected);
  // The fetched bytes equal the stored file exactly, not a re-serialisation of the cleaned
  // content.
  EXPECT_EQ(test::text_of((*fetched)->bytes), test::read_file(server.root() / content_doc_path("mirandel")));

  // Checking those kept bytes again gives the same cleaned content as the fetch.
  const auto again = check_content_doc(context, "mirandel", (*fetched)->bytes);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, expected);
}

TEST_P(ContentTest, MissingDocumentIsNoneAndIdsAreChecked) {
  // Nothing has been written yet, so an absent document comes back as a success holding no value
  // rather than as an error.
  const auto none = fetch_content_doc(context, "mirandel", control);
  ASSERT_TRUE(none.has_value()) << none.error().display();
  EXPECT_FALSE(none->has_value());

  // The game id is rejected by its own rule ('/' is outside the allowed characters) before
  // anything is fetched.
  const auto bad = fetch_content_doc(context, "a/../b", control);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().display(), "invalid data: game id 'a/../b' must be 1-64 chars of a-z, 0-9, '.', '_' or '-'");

  // Plain JSON without a signature fails verification and never reaches content reading.
  server.put(content_doc_path("mirandel"), "{}");
  const auto unsigned_doc = fetch_content_doc(context, "mirandel", control);
  ASSERT_FALSE(unsigned_doc.has_value());
  EXPECT_EQ(unsigned_doc.error().display(),
            "update information could not be verified: not a signed document (missing field `kid` at line 1 column 2)");
}

// Every TEST_P above runs twice, once from a local folder and once over HTTP.
INSTANTIATE_TEST_SUITE_P(Sources, ContentTest, ::testing::Values(ServedBy::LocalFolder, ServedBy::Http), test::served_by_param_name);

}  // namespace
}  // namespace tarvo::core
