// Identifier and relative-path rules.
#include <gtest/gtest.h>

#include "tarvo/core/paths.hpp"

namespace tarvo::core {
namespace {

// Ids must be 1 to 64 characters of lowercase ASCII letters, digits, '.', '_' or '-', and must
// begin with a letter or digit. A trailing '.' or '-' and an inner ".." are allowed, and non-ASCII
// is not. The first argument names the id in the error text.
TEST(ValidateId, Table) {
  const std::string max64(64, 'a');
  for (const std::string_view ok : {std::string_view("mirandel"), std::string_view("live"), std::string_view("a"), std::string_view("0.9_x-y"), std::string_view("x."), std::string_view("x-"), std::string_view("a..b"), std::string_view(max64)}) {
    EXPECT_TRUE(validate_id("game id", ok).has_value()) << ok;
  }
  const std::string too_long(65, 'a');
  for (const std::string_view bad : {std::string_view(""), std::string_view(too_long), std::string_view("Live"), std::string_view("-x"), std::string_view("_x"), std::string_view(".x"), std::string_view("."), std::string_view(".."), std::string_view("a/b"), std::string_view("é")}) {
    EXPECT_FALSE(validate_id("game id", bad).has_value()) << bad;
  }
  EXPECT_EQ(validate_id("channel", "Beta").error().display(),
            "invalid data: channel 'Beta' must be 1-64 chars of a-z, 0-9, '.', '_' or '-'");
}

// Build ids also allow uppercase letters, but the leading character still may not be '-'.
TEST(ValidateBuildId, Table) {
  EXPECT_TRUE(validate_build_id("Build-2024.07_RC1").has_value());
  for (const std::string_view bad : {"-rc", "", "ab/cd"}) EXPECT_FALSE(validate_build_id(bad).has_value()) << bad;
  EXPECT_EQ(validate_build_id("-rc").error().display(),
            "invalid data: build id '-rc' must be 1-64 chars of A-Z, a-z, 0-9, '.', '_' or '-'");
}

TEST(ValidateRelativePath, Table) {
  // 1020 + 1 + 3 = 1024 bytes is the largest accepted path; one byte more fails.
  const std::string ok1024 = std::string(1020, 'a') + "/bbb";
  const std::string long1025 = std::string(1021, 'a') + "/bbb";
  struct Case {
    std::string path;
    std::string_view reason;  // empty: passes
  };
  // Reserved device names match case-insensitively on the part before the first '.', so "com1.dat"
  // fails while "COM0", "nul_backup" and "CON .txt" pass. Control characters such as tab are
  // forbidden, but DEL and non-ASCII are not. The state folder is refused only as the first
  // component.
  const Case cases[] = {
      {ok1024, ""},
      {long1025, "empty or too long"},
      {"", "empty or too long"},
      {"/bin/game.exe", "must be relative, use '/' and contain no ':'"},
      {"bin\\game.exe", "must be relative, use '/' and contain no ':'"},
      {"C:game.exe", "must be relative, use '/' and contain no ':'"},
      {"bin//game.exe", "empty, '.' or '..' component"},
      {"bin/", "empty, '.' or '..' component"},
      {"./game.exe", "empty, '.' or '..' component"},
      {"bin/../game.exe", "empty, '.' or '..' component"},
      {"bin./x", "component ends with '.' or space"},
      {"bin /x", "component ends with '.' or space"},
      {"a\tb", "forbidden character"},
      {"a<b", "forbidden character"},
      {"what?", "forbidden character"},
      {"données/é.pak", ""},
      {"a\x7F" "b", ""},
      {"data/NUL", "reserved Windows device name"},
      {"data/com1.dat", "reserved Windows device name"},
      {"Aux.tar.gz", "reserved Windows device name"},
      {"LPT9", "reserved Windows device name"},
      {"data/COM0", ""},
      {"data/COM10", ""},
      {"data/nul_backup", ""},
      {"CON .txt", ""},
      {".con", ""},
      {".tarvo", "the launcher's own state folder"},
      {".Tarvo/state.json", "the launcher's own state folder"},
      {"a/.tarvo/x", ""},
      // Components are checked one at a time before the state-folder rule.
      {"x./CON", "component ends with '.' or space"},
      {".tarvo/CON", "reserved Windows device name"},
  };
  for (const auto& c : cases) {
    const auto r = validate_relative_path(c.path);
    if (c.reason.empty()) {
      EXPECT_TRUE(r.has_value()) << c.path << ": " << r.error().display();
    } else {
      ASSERT_FALSE(r.has_value()) << c.path;
      // Every rejection shares one message form: the quoted path, then the reason.
      EXPECT_EQ(r.error().display(), "invalid data: unsafe path '" + c.path + "': " + std::string(c.reason));
    }
  }
}

// A trailing slash on the base does not produce a doubled separator.
TEST(JoinRelativePath, SplitsOnSlashes) {
  EXPECT_EQ(join_relative_path("/games/Mirandel", "bin/x64/game"), "/games/Mirandel/bin/x64/game");
  EXPECT_EQ(join_relative_path("/games/Mirandel/", "bin/game"), "/games/Mirandel/bin/game");
}

TEST(LowerCase, UnicodeDefaultMapping) {
  EXPECT_EQ(to_lower_unicode("Data/A.PAK"), "data/a.pak");
  // Default lowercase mapping leaves ß unchanged.
  EXPECT_EQ(to_lower_unicode("ÉTÉ/Straße"), "été/straße");
  // A capital sigma at the end of a word lowers to the final form ς; elsewhere it lowers to σ.
  EXPECT_EQ(to_lower_unicode("ΣΑΣ"), "σας");  // final sigma
}

}  // namespace
}  // namespace tarvo::core
