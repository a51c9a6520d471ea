// The media scheme's answers: which names it serves, from where, with which headers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launcher_fixture.hpp"
#include "tarvo/launcher/update_check/media.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;
using test::LauncherFixture;

// Only a stem of exactly 64 hex digits, lowercase as the 'F' and 'g' cases show, followed by one
// of five lowercase extensions gets a type; a case-changed extension, a trailing suffix, a wrong
// length or an empty name gets nullopt.
TEST(MediaMime, OnlyMediaFileNames) {
  // A valid stem; the 63- and 65-character cases bracket its required length.
  const std::string hex(64, 'f');
  const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases = {
      {hex + ".png", "image/png"},
      {hex + ".jpg", "image/jpeg"},
      {hex + ".jpeg", "image/jpeg"},
      {hex + ".gif", "image/gif"},
      {hex + ".webp", "image/webp"},
      {hex + ".PNG", std::nullopt},
      {hex + ".bmp", std::nullopt},
      {hex + ".png.tmp123", std::nullopt},
      {hex, std::nullopt},
      {std::string(63, 'f') + ".png", std::nullopt},
      {std::string(65, 'f') + ".png", std::nullopt},
      {std::string(63, 'f') + "F.png", std::nullopt},
      {std::string(63, 'f') + "g.png", std::nullopt},
      {"", std::nullopt},
  };
  // The name is streamed into each expectation so a failure reports which case broke.
  for (const auto& [name, mime] : cases) EXPECT_EQ(media_mime_for_name(name), mime) << name;
}

TEST(MediaScheme, ServesRegularMediaFilesOnly) {
  LauncherFixture f;
  const LauncherPtr launcher = f.start();
  ASSERT_TRUE(launcher);
  const std::string hex(64, 'a');
  const fs::path media = f.data() / "media";
  // The explicit length 9 keeps the embedded NUL, so the expected body checks that all nine bytes
  // come back, not a C-string prefix.
  test::write_file(media / (hex + ".png"), std::string("\x89PNG\0data", 9));
  test::write_file(media / (hex + ".jpg"), "jpeg");
  test::write_file(media / (std::string(64, 'A') + ".png"), "upper");
  test::write_file(media / (std::string(63, 'a') + ".png"), "short");
  test::write_file(media / (hex + ".png.tmp42"), "temporary");
  // Outside the media folder: the "/../secret.png" target must not reach it.
  test::write_file(f.data() / "secret.png", "secret");
  // A link to a servable file, a directory and a FIFO all carry valid names; each is still refused
  // because only regular files are served.
  fs::create_symlink(media / (hex + ".png"), media / (hex + ".gif"));
  fs::create_directories(media / (hex + ".webp"));
  ASSERT_EQ(::mkfifo((media / (hex + ".jpeg")).c_str(), 0600), 0);

  // Every served answer is status 200 with its type and a year-long immutable cache header
  // (31536000 s is 365 days); whole responses are compared with ==.
  const auto ok = [](std::string type, std::string body) {
    MediaResponse r;
    r.status = 200;
    r.headers = {{"Content-Type", std::move(type)}, {"Cache-Control", "public, max-age=31536000, immutable"}};
    r.body.assign(body.begin(), body.end());
    return r;
  };
  const MediaResponse png = ok("image/png", std::string("\x89PNG\0data", 9));
  // A default-constructed response is what every refusal must equal.
  const MediaResponse not_found;
  // A doubled slash, a query string or no leading slash still finds the file; the percent-encoded
  // name, subfolders and a valid name with no file are all not found.
  const std::vector<std::pair<std::string, MediaResponse>> cases = {
      {"/" + hex + ".png", png},
      {"//" + hex + ".png", png},
      {"/" + hex + ".png?v=2", png},
      {hex + ".png", png},
      {"/" + hex + ".jpg", ok("image/jpeg", "jpeg")},
      {"/" + hex + ".PNG", not_found},
      {"/" + std::string(64, 'A') + ".png", not_found},
      {"/" + std::string(63, 'a') + ".png", not_found},
      {"/" + hex + ".png.tmp42", not_found},
      {"/" + std::string(64, 'b') + ".png", not_found},
      {"/%61" + std::string(63, 'a') + ".png", not_found},
      {"/media/" + hex + ".png", not_found},
      {"/../secret.png", not_found},
      {"/" + hex + ".gif", not_found},
      {"/" + hex + ".webp", not_found},
      {"/" + hex + ".jpeg", not_found},
      {"", not_found},
      {"/", not_found},
  };
  for (const auto& [target, response] : cases) {
    EXPECT_EQ(media_protocol_handler(launcher.get(), target), response) << target;
  }
  // A null launcher answers not found as well.
  EXPECT_EQ(media_protocol_handler(nullptr, "/" + hex + ".png"), not_found) << "before start-up finished";
}

}  // namespace
}  // namespace tarvo::launcher
