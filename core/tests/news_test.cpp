// The news document: item defaults and the reading rules, the missing document as empty news,
// the game check, from a local folder and over HTTP.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "signed_server.hpp"
#include "tarvo/core/layout.hpp"
#include "tarvo/core/news.hpp"
#include "test_support.hpp"

namespace tarvo::core {
namespace {

using test::ServedBy;

// Each TEST_P runs once per source listed at the instantiation below: a local folder and HTTP.
// `context` is built from `server` while the fixture is constructed, so `server` must stay
// declared before it.
class NewsTest : public ::testing::TestWithParam<ServedBy> {
 protected:
  Result<NewsDoc> load(std::string_view game = "mirandel") { return load_news_doc(context, game, control); }
  // Stores the payload, signed, where the news document for "mirandel" lives. It then returns
  // "(loaded)" or the error's display text, so one prefix check covers both successes and
  // failures.
  std::string load_error(std::string_view payload) {
    server.put_signed(news_doc_path("mirandel"), payload);
    const auto r = load();
    return r ? std::string("(loaded)") : r.error().display();
  }

  test::SignedServer server;
  RemoteContext context = server.context(GetParam());
  TransferControl control;
};

// Items given as objects fill absent fields with defaults and ignore the unknown "x". A malformed
// startsAt is kept as plain text, and a null endsAt becomes unset. An array item may stop after
// its fifth position (date), with the remaining positions defaulted.
TEST_P(NewsTest, ItemsComeBackInDocumentOrderWithTheirDefaults) {
  server.put_signed(news_doc_path("mirandel"),
                    R"({"schema":1,"gameId":"mirandel","updatedAt":"2026-03-01","items":[)"
                    R"({"id":"a","title":"Old","date":"2026-01-01","startsAt":"not a date","endsAt":null,"x":{}},)"
                    R"({"id":"b","tag":"patch","title":"Pinned","summary":"s","date":"d","image":"resource/mirandel/media/x.png",)"
                    R"("url":"https://example.org/b","pinned":true,"startsAt":"2026-01-01T00:00:00Z","endsAt":"2026-12-31T00:00:00Z"},)"
                    R"(["c","","Array","","d"]]})");
  const auto doc = load();
  ASSERT_TRUE(doc.has_value()) << doc.error().display();
  // Field order of each item: id, tag, title, summary, date, image, url, pinned, startsAt, endsAt.
  const NewsDoc expected{1, "mirandel", "2026-03-01",
                         {{"a", "", "Old", "", "2026-01-01", {}, {}, false, "not a date", {}},
                          {"b", "patch", "Pinned", "s", "d", "resource/mirandel/media/x.png", "https://example.org/b",
                           true, "2026-01-01T00:00:00Z", "2026-12-31T00:00:00Z"},
                          {"c", "", "Array", "", "d", {}, {}, false, {}, {}}}};
  EXPECT_EQ(*doc, expected);
}

// No document at the path is not an error: it loads as schema 1 for the requested game, with an
// empty updatedAt and no items.
TEST_P(NewsTest, MissingDocumentIsEmptyNews) {
  const auto doc = load();
  ASSERT_TRUE(doc.has_value()) << doc.error().display();
  EXPECT_EQ(*doc, (NewsDoc{1, "mirandel", "", {}}));
}

// Schema 2 loads, so any value that fits a u32 is accepted. Trailing whitespace is accepted, but a
// trailing brace is not. An explicit null in an optional string or boolean field fails, and so
// does a repeated key. A gameId differing only in case fails as a verification error, not as
// invalid data.
TEST_P(NewsTest, ReadingRules) {
  const std::string payload_error = "invalid data: signed document payload: ";
  // Doubled braces are fmt escapes for the literal braces of the JSON object; `items` is placed
  // inside the array as is.
  const auto doc_with = [](std::string_view items, std::string_view schema = "1") {
    return fmt::format(R"({{"schema":{},"gameId":"mirandel","updatedAt":"","items":[{}]}})", schema, items);
  };
  struct Case {
    std::string payload;
    std::string result;  // "(loaded)" or the start of the error text
  };
  const Case cases[] = {
      {doc_with("", "2"), "(loaded)"},
      {doc_with("") + " \r\n", "(loaded)"},
      {doc_with("", "-1"), payload_error + "invalid value: integer `-1`, expected u32"},
      {doc_with("", "1.5"), payload_error + "invalid type: floating point `1.5`, expected u32"},
      {doc_with("", "4294967296"), payload_error + "invalid value: integer `4294967296`, expected u32"},
      {doc_with("") + "}", payload_error + "trailing characters"},
      {doc_with(R"({"id":"a","title":"t"})"), payload_error + "missing field `date`"},
      {doc_with(R"({"title":"t","date":"d"})"), payload_error + "missing field `id`"},
      {doc_with(R"({"id":"a","date":"d"})"), payload_error + "missing field `title`"},
      {doc_with(R"({"id":"a","title":"t","date":"d","tag":null})"), payload_error + "invalid type: null, expected a string"},
      {doc_with(R"({"id":"a","title":"t","date":"d","summary":null})"), payload_error + "invalid type: null, expected a string"},
      {doc_with(R"({"id":"a","title":"t","date":"d","pinned":null})"), payload_error + "invalid type: null, expected a boolean"},
      {doc_with(R"({"id":"a","title":"t","date":"d","id":"b"})"), payload_error + "duplicate field `id`"},
      {doc_with(R"(["a","","t"])"), payload_error + "invalid length 3, expected struct NewsItem with 10 elements"},
      {doc_with(R"(["a","","t","","d",null,null,false,null,null,1])"), payload_error + "trailing characters"},
      {R"([1,"mirandel",""])", payload_error + "invalid length 3, expected struct NewsDoc with 4 elements"},
      {R"({"schema":1,"gameId":"Mirandel","updatedAt":"","items":[]})",
       "update information could not be verified: news document is for another game"},
  };
  // Only the start of the text is compared, so later detail in an error message does not break a
  // case.
  for (const auto& c : cases) {
    const std::string text = load_error(c.payload);
    EXPECT_TRUE(text.starts_with(c.result)) << c.payload << "\n" << text;
  }
}

// The id is rejected by its character rule before any path is built from it, so nothing outside
// the news location is read.
TEST_P(NewsTest, GameIdIsCheckedBeforeItShapesAPath) {
  const auto r = load("../resource");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "invalid data: game id '../resource' must be 1-64 chars of a-z, 0-9, '.', '_' or '-'");
}

INSTANTIATE_TEST_SUITE_P(Sources, NewsTest, ::testing::Values(ServedBy::LocalFolder, ServedBy::Http), test::served_by_param_name);

// A folder created at the document's path makes reading fail as Io rather than counting as a
// missing document. Once cancelled, the same control turns the next load into Cancelled.
TEST(NewsFromLocalFolder, UnreadableFileIsAnIoErrorAndCancelStops) {
  test::SignedServer server;
  std::filesystem::create_directories(server.root() / news_doc_path("mirandel"));
  TransferControl control;
  const auto r = load_news_doc(server.local_context(), "mirandel", control);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(ErrorKind::Io)) << r.error().display();
  control.cancel();
  EXPECT_TRUE(load_news_doc(server.local_context(), "mirandel", control).error().is(ErrorKind::Cancelled));
}

}  // namespace
}  // namespace tarvo::core
