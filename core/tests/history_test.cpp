// The history document: reading rules of its two records, the missing document as an empty
// history, the game and channel check, from a local folder and over HTTP.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "signed_server.hpp"
#include "tarvo/core/history.hpp"
#include "tarvo/core/layout.hpp"
#include "test_support.hpp"

namespace tarvo::core {
namespace {

using test::ServedBy;

// Tests loading a channel's history document from a signed server, once per source: a local folder
// and HTTP. HistoryTest publishes a signed payload at the path history_doc_path gives for the
// game, test platform and channel. load_history_doc then reads it back through a RemoteContext
// built for the current source. load_error turns a failure into its display text, so cases compare
// plain strings. The tests cover entry order in both object and array record forms, a missing
// document read as an empty history, parse errors, the game and channel check, id checks and
// failures of the signed envelope.
class HistoryTest : public ::testing::TestWithParam<ServedBy> {
 protected:
  // Signs the payload and stores it where the loader looks for this channel.
  void publish(std::string_view payload, std::string_view channel = "live") {
    server.put_signed(history_doc_path("mirandel", test::kTestPlatform, channel), payload);
  }
  // The defaults match what publish writes, so each test changes only what it probes.
  Result<HistoryDoc> load(std::string_view game = "mirandel", std::string_view channel = "live") {
    return load_history_doc(context, game, channel, control);
  }
  // The error text of loading `payload`, or "(loaded)".
  std::string load_error(std::string_view payload) {
    // Always publishes to live and loads the default game and channel.
    publish(payload);
    const auto r = load();
    return r ? std::string("(loaded)") : r.error().display();
  }

  test::SignedServer server;
  // The context comes from the signed server for the source this instance is parameterised with.
  RemoteContext context = server.context(GetParam());
  TransferControl control;
};

// Sixty-four hex characters form a well-formed digest text.
const std::string kHash(64, 'c');
// A manifest reference in object form, reused by the first entry below.
const std::string kManifest = R"({"path":"games/mirandel/linux-x86_64/builds/B-1/manifest.json.zst","size":5,"hash":")" + kHash + "\"}";

TEST_P(HistoryTest, EntriesComeBackInDocumentOrder) {
  // Three records: the full object form; an object with a null manifest and an unknown member; and
  // the array form. Unknown members at both levels are ignored, and trailing whitespace is
  // accepted.
  const std::string payload =
      R"({"schema":1,"gameId":"mirandel","channel":"live","future":{"x":[1]},"entries":[)"
      R"({"buildId":"B-2","version":"1.1","title":"Two","date":"2026-02-01","required":true,"markdown":"# Notes","manifest":)" +
      kManifest + R"(},)"
      R"({"buildId":"B-1","version":"1.0","title":"One","date":"d","required":false,"manifest":null,"extra":5},)"
      R"(["B-1","1.0","One again","d",false]]}  )";
  publish(payload);
  const auto doc = load();
  ASSERT_TRUE(doc.has_value()) << doc.error().display();
  const FileRef ref{"games/mirandel/linux-x86_64/builds/B-1/manifest.json.zst", 5, parse_digest_text(kHash).value()};
  // A missing markdown member reads as empty text, and a null manifest reads as no reference.
  const HistoryDoc expected{1, "mirandel", "live",
                            {{"B-2", "1.1", "Two", "2026-02-01", true, "# Notes", ref},
                             {"B-1", "1.0", "One", "d", false, "", std::nullopt},
                             {"B-1", "1.0", "One again", "d", false, "", std::nullopt}}};
  EXPECT_EQ(*doc, expected);
}

TEST_P(HistoryTest, MissingDocumentIsAnEmptyHistory) {
  // Nothing was published for beta, so the load gives schema 1 with no entries instead of an
  // error.
  const auto doc = load("mirandel", "beta");
  ASSERT_TRUE(doc.has_value()) << doc.error().display();
  EXPECT_EQ(*doc, (HistoryDoc{1, "mirandel", "beta", {}}));
}

TEST_P(HistoryTest, ReadingRules) {
  const std::string head = R"("gameId":"mirandel","channel":"live")";
  const std::string payload_error = "invalid data: signed document payload: ";
  struct Case {
    std::string payload;
    std::string result;  // "(loaded)" or the start of the error text
  };
  // Schema must fit an unsigned 32-bit integer, and any such value loads, 2 included. The array
  // form needs exactly 4 document elements and 7 entry elements.
  const Case cases[] = {
      {"{\"schema\":2," + head + ",\"entries\":[]}", "(loaded)"},
      {"{\"schema\":1," + head + ",\"entries\":[]}\n\t ", "(loaded)"},
      {"{\"schema\":-1," + head + ",\"entries\":[]}", payload_error + "invalid value: integer `-1`, expected u32"},
      {"{\"schema\":1.5," + head + ",\"entries\":[]}", payload_error + "invalid type: floating point `1.5`, expected u32"},
      {"{\"schema\":4294967296," + head + ",\"entries\":[]}", payload_error + "invalid value: integer `4294967296`, expected u32"},
      {"{\"schema\":1," + head + "}", payload_error + "missing field `entries`"},
      {"{\"schema\":1," + head + ",\"entries\":[]} x", payload_error + "trailing characters"},
      {"{\"schema\":1,\"schema\":1," + head + ",\"entries\":[]}", payload_error + "duplicate field `schema`"},
      {R"([1,"mirandel","live"])", payload_error + "invalid length 3, expected struct HistoryDoc with 4 elements"},
      {R"([1,"mirandel","live",[["B","v","t","d"]]])",
       payload_error + "invalid length 4, expected struct HistoryEntry with 7 elements"},
      {R"([1,"mirandel","live",[["B","v","t","d",false,"",null,1]]])", payload_error + "trailing characters"},
  };
  for (const auto& c : cases) {
    // Only the start is compared, because an error may carry a location after it.
    EXPECT_TRUE(load_error(c.payload).starts_with(c.result)) << c.payload << "\n" << load_error(c.payload);
  }
  // The five entry members that must be present; markdown and manifest may be left out.
  const std::pair<std::string_view, std::string_view> members[] = {
      {"buildId", R"("B")"}, {"version", R"("v")"}, {"title", R"("t")"}, {"date", R"("d")"}, {"required", "false"}};
  // Drops one member at a time; without title the entry is
  // {"buildId":"B","version":"v","date":"d","required":false}.
  for (const auto& left_out : members) {
    std::string broken;
    for (const auto& [key, value] : members) {
      if (key == left_out.first) continue;
      // The first member opens the brace, and each later one is joined with a comma.
      broken += fmt::format(R"({}"{}":{})", broken.empty() ? "{" : ",", key, value);
    }
    broken += "}";
    const std::string text = load_error("{\"schema\":1," + head + ",\"entries\":[" + broken + "]}");
    EXPECT_TRUE(text.starts_with(payload_error + "missing field `" + std::string(left_out.first) + "`"))
        << broken << "\n" << text;
  }
}

TEST_P(HistoryTest, GameAndChannelMustMatchExactly) {
  // The check is case sensitive, so "Mirandel" does not match the requested game.
  const std::string other = "update information could not be verified: history document is for another game or channel";
  EXPECT_EQ(load_error(R"({"schema":1,"gameId":"Mirandel","channel":"live","entries":[]})"), other);
  EXPECT_EQ(load_error(R"({"schema":1,"gameId":"mirandel","channel":"beta","entries":[]})"), other);
}

TEST_P(HistoryTest, IdsAreCheckedBeforeTheyShapeAPath) {
  // A missing document would load as an empty history, so these errors show the ids are checked
  // before any path is built from them.
  for (const auto& [game, channel, text] :
       {std::tuple{"../x", "live", "invalid data: game id '../x' must be 1-64 chars of a-z, 0-9, '.', '_' or '-'"},
        std::tuple{"mirandel", "Live", "invalid data: channel 'Live' must be 1-64 chars of a-z, 0-9, '.', '_' or '-'"},
        std::tuple{"mirandel", "a/b", "invalid data: channel 'a/b' must be 1-64 chars of a-z, 0-9, '.', '_' or '-'"}}) {
    const auto r = load(game, channel);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), text);
  }
}

TEST_P(HistoryTest, EnvelopeFailuresPassThrough) {
  // A plain, unsigned put, so the envelope check fails before the payload is read.
  server.put(history_doc_path("mirandel", test::kTestPlatform, "live"), "<html>Not here</html>");
  const auto r = load();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(),
            "update information could not be verified: not a signed document (expected value at line 1 column 1)");
}

// Runs every HistoryTest case once from a local folder and once over HTTP.
INSTANTIATE_TEST_SUITE_P(Sources, HistoryTest, ::testing::Values(ServedBy::LocalFolder, ServedBy::Http),
                         test::served_by_param_name);

TEST(HistoryFromLocalFolder, UnreadableFileIsAnIoError) {
  test::SignedServer server;
  // A folder sits where the document belongs. Unlike a missing document, this is an Io error
  // rather than an empty history.
  std::filesystem::create_directories(server.root() / history_doc_path("mirandel", test::kTestPlatform, "live"));
  TransferControl control;
  const auto r = load_history_doc(server.local_context(), "mirandel", "live", control);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(ErrorKind::Io)) << r.error().display();
}

}  // namespace
}  // namespace tarvo::core
