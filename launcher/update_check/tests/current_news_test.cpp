// The news the front-end shows: which items are current on a fixed clock, their order, and the
// image URLs made on the first download location.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher_fixture.hpp"
#include "signed_server.hpp"
#include "tarvo/core/layout.hpp"
#include "tarvo/core/rfc3339.hpp"
#include "tarvo/launcher/update_check/news.hpp"

namespace tarvo::launcher {
namespace {

// The launcher clock's UTC reading in every test.
constexpr std::string_view kNow = "2026-05-01T12:00:00Z";

core::NewsItem item(std::string id, std::optional<std::string> starts, std::optional<std::string> ends,
                    bool pinned = false) {
  core::NewsItem news;
  news.id = id;
  news.tag = "tag " + id;
  news.title = "Title " + id;
  news.summary = "Summary " + id;
  news.date = "May " + id;
  news.pinned = pinned;
  news.starts_at = std::move(starts);
  news.ends_at = std::move(ends);
  return news;
}

class News : public ::testing::Test {
 protected:
  News() { server_.context(test::ServedBy::Http); }

  void publish(std::vector<core::NewsItem> items) {
    core::NewsDoc doc;
    doc.schema = 1;
    doc.game_id = "mirandel";
    doc.updated_at = "2026-05-01T00:00:00Z";
    doc.items = std::move(items);
    ASSERT_TRUE(pack::write_news_doc(server_.root(), server_.key(), doc));
  }

  // A launcher whose first download location is `cdn` and whose clock reads kNow.
  LauncherPtr start(test::LauncherFixture& fixture, const std::string& cdn) {
    fixture.config.cdn = {cdn};
    fixture.config.trusted_keys = {server_.key().trusted_key()};
    const auto now = core::parse_rfc3339_instant(kNow);
    fixture.clock.set_utc(platform::SystemTime{now->seconds, now->nanoseconds});
    return fixture.start();
  }

  std::vector<std::string> ids(const std::vector<NewsView>& views) {
    std::vector<std::string> result;
    for (const NewsView& view : views) result.push_back(view.id);
    return result;
  }

  test::SignedServer server_;
};

TEST_F(News, OnlyCurrentItemsArePassedOnPinnedFirst) {
  // Current items A-D (pinned B and D) among items whose window does not hold kNow.
  std::vector<core::NewsItem> items = {
      item("A", "2026-05-01T12:00:00Z", std::nullopt),              // starts now: shown
      item("gone", std::nullopt, "2026-05-01T12:00:00Z"),           // ends now: not shown
      item("B", std::nullopt, "not a date", true),                  // unreadable end: ignored
      item("later", "2026-05-01T12:00:00.000000001Z", std::nullopt),  // a nanosecond early
      item("upside-down", "2026-05-01T11:00:00Z", "2026-05-01T10:00:00Z"),
      item("C", "2026-05-01 13:59:59+02:00", "2026-05-01t12:00:01z"),  // offsets, "t", " ", "z"
      item("ended", "2026-04-01T00:00:00Z", "2026-05-01T07:59:59.999-04:00"),
      item("D", "tomorrow", "2026-05-01T12:00:00.5Z", true),
      item("next", "2026-05-01T13:00:00+01:00", "2026-06-01T00:00:00Z"),  // that is now: shown
  };
  items[0].image = "news/a.png";
  items[0].url = "https://example.com/a";
  items[2].image = "https://elsewhere.example/b.png";
  publish(items);

  test::LauncherFixture fixture;
  const LauncherPtr launcher = start(fixture, server_.http()->url() + "///");
  ASSERT_TRUE(launcher);
  const auto news = get_news_blocking(*launcher, "mirandel");
  ASSERT_TRUE(news) << news.error();
  EXPECT_EQ(ids(*news), (std::vector<std::string>{"B", "D", "A", "C", "next"}));
  EXPECT_EQ(core::json::to_compact((*news)[2]),
            R"({"id":"A","tag":"tag A","title":"Title A","summary":"Summary A","date":"May A",)"
            R"("imageUrl":")" + server_.http()->url() + R"(/news/a.png","url":"https://example.com/a","pinned":false})");
  EXPECT_EQ((*news)[0].image_url, server_.http()->url() + "/https://elsewhere.example/b.png")
      << "a full URL is joined all the same";
  EXPECT_EQ((*news)[1].image_url, std::nullopt) << "no image";

  // A local folder as the first download location gives no image URLs.
  test::LauncherFixture local;
  const LauncherPtr from_folder = start(local, server_.root().string());
  ASSERT_TRUE(from_folder);
  const auto local_news = get_news_blocking(*from_folder, "mirandel");
  ASSERT_TRUE(local_news) << local_news.error();
  EXPECT_EQ(ids(*local_news), ids(*news));
  for (const NewsView& view : *local_news) EXPECT_EQ(view.image_url, std::nullopt) << view.id;
}

TEST_F(News, NothingCurrentIsAnEmptyListAndAFailureIsTheErrorText) {
  test::LauncherFixture fixture;
  const LauncherPtr launcher = start(fixture, server_.http()->url());
  ASSERT_TRUE(launcher);

  // No news document at all: empty news.
  auto news = get_news_blocking(*launcher, "mirandel");
  ASSERT_TRUE(news) << news.error();
  EXPECT_TRUE(news->empty());

  publish({item("old", std::nullopt, "2026-01-01T00:00:00Z"), item("new", "2027-01-01T00:00:00Z", std::nullopt)});
  news = get_news_blocking(*launcher, "mirandel");
  ASSERT_TRUE(news) << news.error();
  EXPECT_TRUE(news->empty());
  EXPECT_EQ(core::json::to_compact(*news), "[]");

  // Signed with a key the launcher does not trust.
  const pack::SigningKey stranger = pack::SigningKey::generate("stranger");
  ASSERT_TRUE(pack::write_signed_document(server_.root(), core::news_doc_path("mirandel"), stranger,
                                          R"({"schema":1,"gameId":"mirandel","updatedAt":"","items":[]})"));
  EXPECT_EQ(get_news_blocking(*launcher, "mirandel").error(),
            "update information could not be verified: signed with unknown key 'stranger'");
}

}  // namespace
}  // namespace tarvo::launcher
