// Launcher looks: when a refresh is due, and what a refresh fetches, stores, rewrites and
// cleans up, against a signed server folder served over loopback HTTP.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_clock.hpp"
#include "launcher_fixture.hpp"
#include "signed_server.hpp"
#include "tarvo/core/digest.hpp"
#include "tarvo/core/layout.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/update_check/looks.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;
using core::log::Capture;
using core::log::Level;
using test::LauncherFixture;
using test::ServedBy;
using test::SignedServer;

TEST(LookCheck, DueFirstThenOncePerMinute) {
  test::TempDir dir;
  LookCache looks{dir / "content", dir / "media", {}, {}};
  test::FakeClock clock;
  // The fake clock is moved an hour forward before the first check, so both games start with no
  // entry and their first check is due.
  clock.advance(std::chrono::hours(1));
  EXPECT_TRUE(check_launcher_look(looks, clock, "mirandel"));
  EXPECT_TRUE(check_launcher_look(looks, clock, "solace")) << "each game has its own entry";
  // 59 seconds after the due answer for mirandel, that game is not yet due. One more second makes
  // 60, which is due. That due answer restarts the minute, so the immediate repeat on the next
  // check is not due.
  clock.advance(std::chrono::seconds(59));
  EXPECT_FALSE(check_launcher_look(looks, clock, "mirandel"));
  clock.advance(std::chrono::seconds(1));
  EXPECT_TRUE(check_launcher_look(looks, clock, "mirandel")) << "60 s after the last due answer";
  EXPECT_FALSE(check_launcher_look(looks, clock, "mirandel"));

  // An entry later than now is not due, and stays.
  looks.last_check.with([&](auto& table) { table["mirandel"] = clock.now() + std::chrono::hours(1); });
  // The stored entry is one hour past the clock, so five minutes later it still lies 55 minutes
  // ahead and the check is not due.
  clock.advance(std::chrono::minutes(5));
  EXPECT_FALSE(check_launcher_look(looks, clock, "mirandel"));
}

// A server with a signed look of "mirandel" whose images are at hand, and a look cache.
class LookRefresh : public ::testing::Test {
 protected:
  // Members are built in declaration order (dir_, server_, context_, looks_), so server_ exists
  // before its context is taken here, and dir_ exists before looks_ uses it.
  LookRefresh() : context_(server_.context(ServedBy::Http)) {}

  // Serves `bytes` as an image of `game` and returns its reference.
  std::string put_image(std::string_view bytes, std::string_view extension = "png",
                        std::string_view game = "mirandel") {
    // The reference names the image by the hex BLAKE3 digest of its bytes plus the extension,
    // under resource/<game>/media/. Two puts of the same bytes give the same reference.
    const std::string reference = "resource/" + std::string(game) + "/media/" +
                                  core::hex_display(core::blake3(bytes)) + "." + std::string(extension);
    server_.put(reference, bytes);
    return reference;
  }
  void publish(const core::LauncherContent& look) {
    server_.put_signed(core::content_doc_path(look.game_id), core::json::to_compact(look));
  }
  // Across these tests this is true when a refresh stored, fetched or removed something. It is
  // false when nothing changed or the check failed.
  bool refresh(std::string_view game = "mirandel") { return refresh_launcher_look(looks_, context_, game); }
  fs::path cache_file(std::string_view game = "mirandel") const {
    return dir_ / "content" / (std::string(game) + ".json");
  }
  // The media cache stores each image under the last path part of its reference, the digest and
  // extension.
  static std::string media_name(const std::string& reference) { return reference.substr(reference.rfind('/') + 1); }
  std::size_t requests(const std::string& server_path) const { return server_.http()->count("/" + server_path); }
  // A failed stat gives 0. Tests compare inodes to tell an untouched cache file from one that was
  // replaced.
  static ino_t inode(const fs::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
  }

  test::TempDir dir_;
  SignedServer server_;
  core::RemoteContext context_;
  LookCache looks_{dir_ / "content", dir_ / "media", {}, {}};
};

TEST_F(LookRefresh, StoresTheDocumentAndItsImagesThenChangesNothingForTheSameDocument) {
  core::LauncherContent look = LauncherFixture::sample_look("mirandel");
  look.key_art = put_image("key art");
  look.logo = put_image("logo", "webp");
  publish(look);

  // The first refresh fetches the document and both images, and caches them under the content and
  // media folders.
  EXPECT_TRUE(refresh());
  EXPECT_EQ(load_launcher_look(looks_, "mirandel"), look);
  EXPECT_EQ(test::read_file(cache_file()), test::read_file(server_.root() / core::content_doc_path("mirandel")))
      << "the document is cached byte for byte";
  EXPECT_EQ(test::read_file(dir_ / "media" / media_name(*look.key_art)), "key art");
  EXPECT_EQ(test::read_file(dir_ / "media" / media_name(*look.logo)), "logo");
  const ino_t cached = inode(cache_file());

  Capture capture;
  // The document is requested again on each refresh (2 in all), but the images only once. The
  // unchanged refresh writes nothing and logs nothing.
  EXPECT_FALSE(refresh());
  EXPECT_EQ(inode(cache_file()), cached) << "not rewritten";
  EXPECT_EQ(requests(*look.key_art), 1u) << "a cached image is never fetched again";
  EXPECT_EQ(requests(*look.logo), 1u);
  EXPECT_EQ(requests(core::content_doc_path("mirandel")), 2u);
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(LookRefresh, AnImageMissingBeforeIsStoredWithoutRewritingTheDocument) {
  core::LauncherContent look = LauncherFixture::sample_look("mirandel");
  // This image is put on the server only later, so the first refresh cannot download it but still
  // stores the look.
  const std::string later = "resource/mirandel/media/" + core::hex_display(core::blake3("later")) + ".png";
  look.setup_art = later;
  publish(look);
  {
    Capture capture;
    EXPECT_TRUE(refresh());
    // Two Info lines are expected in order: first the failed download, then the announcement of
    // the new look.
    ASSERT_EQ(capture.messages(Level::Info).size(), 2u);
    EXPECT_TRUE(capture.messages(Level::Info)[0].starts_with("could not download " + later + ": "))
        << capture.messages(Level::Info)[0];
    EXPECT_EQ(capture.messages(Level::Info)[1], "new launcher look for mirandel (2026-03-14T18:05:12Z)");
  }
  const ino_t cached = inode(cache_file());
  put_image("later");
  // The second refresh reports a change because the missing image is now stored. The unchanged
  // inode shows the document file was left as it was.
  EXPECT_TRUE(refresh());
  EXPECT_EQ(inode(cache_file()), cached);
  EXPECT_EQ(test::read_file(dir_ / "media" / media_name(later)), "later");
}

TEST_F(LookRefresh, AChangedLinkRewritesAndCleansOnlyUnreferencedMediaFiles) {
  core::LauncherContent look = LauncherFixture::sample_look("mirandel");
  look.key_art = put_image("kept");
  const std::string dropped = put_image("dropped", "gif");
  look.logo = dropped;
  look.links = {{"website", "https://a.example"}};
  publish(look);
  ASSERT_TRUE(refresh());

  // Another game's look references a file of its own.
  core::LauncherContent other = LauncherFixture::sample_look("solace");
  other.logo = put_image("solace logo", "png", "solace");
  looks_.looks.with([&](auto& table) { table["solace"] = other; });
  const fs::path media = dir_ / "media";
  // These names must survive the cleanup: another game's referenced file, a 63-character name,
  // upper-case hex, a non-media name and a temporary suffix. Only unreferenced 64-lowercase-hex
  // media names are expected to go.
  const std::vector<std::string> spared = {
      media_name(*other.logo), std::string(63, 'a') + ".png", std::string(64, 'A') + ".png", "notes.txt",
      std::string(64, 'a') + ".png.tmp7"};
  for (const std::string& name : spared) test::write_file(media / name, "x");
  // A directory with a media-style name must be left in place.
  fs::create_directories(media / (std::string(64, 'b') + ".png"));
  const std::string stray = std::string(64, 'c') + ".webp";
  test::write_file(media / stray, "stray");

  const ino_t cached = inode(cache_file());
  // Dropping the logo and changing a link changes the document, so the cache file is replaced. The
  // gif it referenced becomes unreferenced and is removed.
  look.logo.reset();
  look.links["website"] = "https://b.example";
  publish(look);
  EXPECT_TRUE(refresh());
  EXPECT_NE(inode(cache_file()), cached);
  EXPECT_EQ(load_launcher_look(looks_, "mirandel")->links.at("website"), "https://b.example");
  EXPECT_TRUE(fs::exists(media / media_name(*look.key_art)));
  EXPECT_FALSE(fs::exists(media / media_name(dropped)));
  EXPECT_FALSE(fs::exists(media / stray));
  for (const std::string& name : spared) EXPECT_TRUE(fs::exists(media / name)) << name;
  EXPECT_TRUE(fs::is_directory(media / (std::string(64, 'b') + ".png")));
}

TEST_F(LookRefresh, AnImageThatDoesNotMatchItsHashIsNotStored) {
  core::LauncherContent look = LauncherFixture::sample_look("mirandel");
  const std::string reference = "resource/mirandel/media/" + core::hex_display(core::blake3("real")) + ".png";
  // The served bytes are "forged", which do not hash to the digest of "real" in the reference, so
  // the download fails the hash check.
  server_.put(reference, "forged");
  look.key_art = reference;
  publish(look);
  Capture capture;
  // The refresh still succeeds and stores the look; only the image is rejected, with a Warn line.
  EXPECT_TRUE(refresh());
  EXPECT_EQ(capture.messages(Level::Warn),
            std::vector<std::string>{"image " + reference + " does not match its hash; not used"});
  EXPECT_FALSE(fs::exists(dir_ / "media" / media_name(reference)));
  EXPECT_EQ(load_launcher_look(looks_, "mirandel")->key_art, reference) << "the reference stays, without a file";
}

TEST_F(LookRefresh, ADocumentTheServerNoLongerHasRemovesTheLook) {
  publish(LauncherFixture::sample_look("mirandel"));
  ASSERT_TRUE(refresh());
  ASSERT_TRUE(fs::exists(cache_file()));
  // Once the server lacks the document, the refresh deletes both the cache file and the loaded
  // look. A third refresh then finds nothing to do.
  fs::remove(server_.root() / core::content_doc_path("mirandel"));
  EXPECT_TRUE(refresh());
  EXPECT_FALSE(fs::exists(cache_file()));
  EXPECT_EQ(load_launcher_look(looks_, "mirandel"), std::nullopt);
  EXPECT_FALSE(refresh()) << "nothing left to remove";
}

TEST_F(LookRefresh, FailuresKeepTheCachedLook) {
  publish(LauncherFixture::sample_look("mirandel"));
  ASSERT_TRUE(refresh());
  const std::string cached = test::read_file(cache_file());

  // Each case builds its context just before its refresh, so any change a case makes to the server
  // happens inside the loop.
  struct Case {
    std::string name;
    std::function<core::RemoteContext()> context;
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {"an unreachable server",
       [&] {
         // Port 1 on loopback is used as an address where nothing answers, so the download fails.
         auto source = core::build_http_client({"http://127.0.0.1:1"}, nullptr, 1);
         return server_.context_over(std::move(*source));
       },
       "could not check the launcher look of mirandel: could not download "},
      {"another game's document",
       [&] {
         core::LauncherContent wrong = LauncherFixture::sample_look("solace");
         // The solace look is signed by the trusted key but placed at mirandel's path.
         // Verification fails on the game id, not on the signature.
         server_.put_signed(core::content_doc_path("mirandel"), core::json::to_compact(wrong));
         return context_;
       },
       "could not check the launcher look of mirandel: update information could not be verified: content document "
       "is for another game"},
  };
  for (const Case& c : cases) {
    const core::RemoteContext context = c.context();
    Capture capture;
    EXPECT_FALSE(refresh_launcher_look(looks_, context, "mirandel")) << c.name;
    ASSERT_EQ(capture.messages(Level::Info).size(), 1u) << c.name;
    EXPECT_TRUE(capture.messages(Level::Info)[0].starts_with(c.message_start)) << capture.messages(Level::Info)[0];
    // After each failure, both the loaded look and the cache file must still match what the first
    // refresh stored.
    EXPECT_EQ(load_launcher_look(looks_, "mirandel"), LauncherFixture::sample_look("mirandel")) << c.name;
    EXPECT_EQ(test::read_file(cache_file()), cached) << c.name;
  }
}

TEST_F(LookRefresh, AGameIdThatIsNoIdentifierNamesNoFile) {
  test::write_file(dir_ / "escape.json", "keep me");
  fs::create_directories(dir_ / "content");
  Capture capture;
  // "../escape" would name dir_/escape.json from the content folder. The refresh is refused before
  // any request, and that file keeps its text.
  EXPECT_FALSE(refresh("../escape"));
  EXPECT_EQ(test::read_file(dir_ / "escape.json"), "keep me");
  EXPECT_EQ(server_.http()->requests().size(), 0u);
}

}  // namespace
}  // namespace tarvo::launcher
