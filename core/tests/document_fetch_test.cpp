// How the document loaders use an HTTP mirror: every document past the caches, the manifest
// through them, a 404 as a missing document only where one may be missing, and every other
// failure passed on unchanged.
#include <gtest/gtest.h>

#include "signed_server.hpp"
#include "tarvo/core/channel.hpp"
#include "tarvo/core/content.hpp"
#include "tarvo/core/history.hpp"
#include "tarvo/core/layout.hpp"
#include "tarvo/core/news.hpp"

namespace tarvo::core {
namespace {

using test::kTestPlatform;

// Serves one build's manifest and signed channel, history, news and content documents over HTTP.
// Each test then runs every loader against that mirror and reads the requests the server recorded.
class DocumentFetch : public ::testing::Test {
 protected:
  DocumentFetch() {
    // The manifest is put on the server before the channel's build entry is derived from the
    // server root.
    server.put(manifest_path("mirandel", kTestPlatform, "B-1"),
               test::manifest_file(test::sample_manifest("mirandel", kTestPlatform, "B-1")));
    ChannelDoc doc{1, "mirandel", "live", 3, "", {}, false, {}, {}};
    doc.build = pack::channel_build_from_server(server.root(), "mirandel", kTestPlatform, "B-1").value();
    // Kept so the first test can check the served manifest against the channel's build entry.
    build = doc.build;
    EXPECT_TRUE(pack::write_channel_doc(server.root(), kTestPlatform, server.key(), doc).has_value());
    EXPECT_TRUE(pack::write_history_doc(server.root(), kTestPlatform, server.key(),
                                        HistoryDoc{1, "mirandel", "live", {{"B-1", "1.0", "", "", false, "", {}}}})
                    .has_value());
    EXPECT_TRUE(pack::write_news_doc(server.root(), server.key(), NewsDoc{1, "mirandel", "", {{.id = "n", .title = "t", .date = "d"}}}).has_value());
    EXPECT_TRUE(
        pack::write_content_doc(server.root(), server.key(), LauncherContent{.game_id = "mirandel"}).has_value());
  }

  // The outcome of each loader: "ok", "empty", or the error's kind and status.
  std::vector<std::string> outcomes() {
    // Maps a result to one word. An Ok result is "ok", or "empty" when its document came back with
    // nothing in it. An HttpStatus error becomes "status N", for example "status 404". Any other
    // error becomes its display text, so an unexpected kind shows up in the comparison.
    const auto of = [](const auto& r, bool empty) -> std::string {
      if (r) return empty ? "empty" : "ok";
      return r.error().is(ErrorKind::HttpStatus) ? "status " + std::to_string(r.error().status()) : r.error().display();
    };
    const auto channel = load_channel_doc(context, "mirandel", "live", 0, control);
    const auto history = load_history_doc(context, "mirandel", "live", control);
    const auto news = load_news_doc(context, "mirandel", control);
    const auto content = fetch_content_doc(context, "mirandel", control);
    // The channel has no empty form. History and news count as empty with no entries or items, and
    // content counts as empty when its optional holds no value.
    return {of(channel, false), of(history, history && history->entries.empty()),
            of(news, news && news->items.empty()), of(content, content && !content->has_value())};
  }

  test::SignedServer server;
  // Served by HTTP so the server records every request with its headers.
  RemoteContext context = server.context(test::ServedBy::Http);
  TransferControl control;
  ChannelBuild build;
};

// The four documents' request paths, in the same order that outcomes() reports them.
const std::string kDocs[] = {"/games/mirandel/linux-x86_64/channels/live.json",
                             "/games/mirandel/linux-x86_64/channels/live.history.json",
                             "/resource/mirandel/news.json", "/resource/mirandel/content.json"};

// Each document is requested exactly once and asks to skip caches. The manifest is requested once
// with no Cache-Control header at all.
TEST_F(DocumentFetch, DocumentsBypassCachesAndTheManifestMayComeFromOne) {
  EXPECT_EQ(outcomes(), (std::vector<std::string>{"ok", "ok", "ok", "ok"}));
  ASSERT_TRUE(check_manifest_against_channel(context, "mirandel", build, control).has_value());
  for (const auto& path : kDocs) {
    const auto requests = server.http()->requests(path);
    ASSERT_EQ(requests.size(), 1u) << path;
    EXPECT_EQ(requests[0].header("Cache-Control"), "no-cache") << path;
  }
  // The manifest is requested at its channel path with a leading slash.
  const auto manifest = server.http()->requests("/" + build.manifest.path);
  ASSERT_EQ(manifest.size(), 1u);
  EXPECT_FALSE(manifest[0].header("Cache-Control").has_value());
}

TEST_F(DocumentFetch, OnlyA404MeansMissingAndOnlyWhereADocumentMayBeMissing) {
  // The 404 is answered to every later request for these paths. Only the channel reports it; the
  // other three read it as a missing document.
  for (const auto& path : kDocs) server.http()->always(path, test::Reply::status(404, "<html>gone</html>"));
  EXPECT_EQ(outcomes(), (std::vector<std::string>{"status 404", "empty", "empty", "empty"}));

  // A 500 or a 403 is passed on unchanged by all four loaders, including the three that take a 404
  // as empty.
  for (const int status : {500, 403}) {
    for (const auto& path : kDocs) server.http()->always(path, test::Reply::status(status, "<html>no</html>"));
    const std::string s = "status " + std::to_string(status);
    EXPECT_EQ(outcomes(), (std::vector<std::string>{s, s, s, s}));
  }
}

}  // namespace
}  // namespace tarvo::core
