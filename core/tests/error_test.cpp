// Display texts of CoreError and the shared error helpers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "tarvo/core/error.hpp"
#include "tarvo/core/util.hpp"
#include "test_support.hpp"

namespace tarvo::core {
namespace {

TEST(CoreErrorDisplay, EveryKindRendersItsSentence) {
  // EACCES is kept as an OS error with its code, so display adds the strerror text and "(os error
  // 13)". An error made without_code shows only its message, as the read case shows.
  const platform::OsError denied = platform::OsError::from_errno(EACCES);
  struct Case {
    CoreError error;
    std::string text;
  };
  const Case cases[] = {
      {CoreError::io(io_op::create_folder, std::string("/games/Mirandel"), denied),
       "could not create folder /games/Mirandel: " + std::string(std::strerror(EACCES)) + " (os error 13)"},
      {CoreError::io(io_op::read, std::string("/x"), platform::OsError::without_code("failed to fill whole buffer")),
       "could not read /x: failed to fill whole buffer"},
      {CoreError::download("https://m/x", "connection closed early"),
       "could not download https://m/x: connection closed early"},
      {CoreError::http_status(503, "https://m/x"), "download server answered HTTP 503 for https://m/x"},
      {CoreError::integrity("abc"), "downloaded data failed its integrity check (abc)"},
      {CoreError::unverified("malformed signature"), "update information could not be verified: malformed signature"},
      {CoreError::invalid_data("x"), "invalid data: x"},
      {CoreError::disk_space("/games/Mirandel", 1073741824, 268435456),
       "not enough disk space on /games/Mirandel: need 1073741824 bytes, 268435456 free"},
      {CoreError::in_use(std::string("/games/Mirandel/game")), "/games/Mirandel/game is in use; close the game and try again"},
      {CoreError::cancelled(), "cancelled"},
      {unsafe_path_error("a/../b", "empty, '.' or '..' component"),
       "invalid data: unsafe path 'a/../b': empty, '.' or '..' component"},
      {thread_pool_error("boom"), "invalid data: thread pool: boom"},
  };
  // Each kind must render exactly the sentence paired with it, so any change of wording fails
  // here.
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
  EXPECT_EQ(connection_closed_early(), "connection closed early");
}

TEST(CoreErrorDisplay, PathsThatAreNotUtf8ShowReplacementCharacters) {
  // The path holds the byte 0xFF, which is not valid UTF-8.
  const auto e = CoreError::in_use(std::filesystem::path("/g/a\xFF" "b"));
  // path() turns the invalid byte into U+FFFD, encoded as EF BF BD, and keeps the bytes around it
  // as they are.
  EXPECT_EQ(e.path(), "/g/a\xEF\xBF\xBD" "b");
}

TEST(CreateFolder, ExistingIsFineAndUnderAFileFails) {
  test::TempDir dir;
  EXPECT_TRUE(create_folder(dir / "a/b/c").has_value());
  // A second call on folders that already exist still succeeds.
  EXPECT_TRUE(create_folder(dir / "a/b/c").has_value());
  test::write_file(dir / "file", "x");
  // A regular file where a parent folder should be makes creation fail with an Io error, and the
  // display names the whole requested path.
  const auto r = create_folder(dir / "file/sub");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::Io);
  EXPECT_TRUE(r.error().display().starts_with("could not create folder " + (dir / "file/sub").string() + ": "));
}

// Under umask 002 (desktops that give each account its own group) the group must still not
// be able to change the folders made for a game.
TEST(CreateFolder, MadeFoldersAreClosedToGroupAndOthersWhateverTheUmask) {
  test::TempDir dir;
  // mkdir's mode is cut by the current umask, so chmod then sets a known group-writable 0775.
  ASSERT_EQ(::mkdir((dir / "kept").c_str(), 0777), 0);
  ASSERT_EQ(::chmod((dir / "kept").c_str(), 0775), 0);
  const mode_t before = ::umask(002);
  // The ".." step makes both kept/a and kept/b/c get created. The umask is put back before any
  // assertion can end the test.
  const auto made = create_folder(dir / "kept/a/../b/c");
  ::umask(before);
  ASSERT_TRUE(made.has_value()) << made.error().display();
  for (const char* level : {"kept/a", "kept/b", "kept/b/c"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir / level).c_str(), &st), 0) << level;
    // 0755 here, where umask 002 alone would leave 0775.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << level;
  }
  // A folder already there keeps its mode.
  struct stat st {};
  ASSERT_EQ(::stat((dir / "kept").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0775u);
}

TEST(TimeAndRandom, Forms) {
  // 1.9999 s past midnight counts as one whole second.
  EXPECT_EQ(rfc3339_from_unix(1893456001), "2030-01-01T00:00:01Z");
  EXPECT_EQ(rfc3339_from_unix(0), "1970-01-01T00:00:00Z");
  // YYYY-MM-DDTHH:MM:SSZ is always 20 characters.
  EXPECT_EQ(now_rfc3339().size(), 20u);
  const auto hex = random_hex(12);
  ASSERT_TRUE(hex.has_value());
  // Each random byte gives two lowercase hex digits, so 12 bytes make 24 characters.
  EXPECT_EQ(hex->size(), 24u);
  EXPECT_EQ(hex->find_first_not_of("0123456789abcdef"), std::string::npos);
  // Zero bytes give an empty string rather than an error.
  EXPECT_EQ(random_hex(0).value(), "");
}

}  // namespace
}  // namespace tarvo::core
