// The self-update's pure rules: endpoint rewriting, version order, release documents, the
// signature check against packages signed by the real minisign, and the program file swap.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "../src/minisign.hpp"
#include "../src/release_check.hpp"
#include "fake_clock.hpp"
#include "minisign_signer.hpp"
#include "tarvo/core/base64.hpp"
#include "tarvo/launcher/self_update/self_update.hpp"
#include "test_support.hpp"

namespace tarvo::launcher {
namespace {

using test::MinisignSigner;
using test::TempDir;

TEST(UpdateEndpoint, RewriteTable) {
  struct Case {
    std::string_view url;
    std::optional<std::string_view> expected;
  };
  const Case cases[] = {
      {"https://h.example/a/updates/b/latest.json", "https://h.example/a/updates/live/b/latest.json?t=1234"},
      {"https://h.example/a/b/latest.json", "https://h.example/a/b/latest.json?t=1234"},
      {"https://h.example/updates/x/updates/y", "https://h.example/updates/live/x/updates/y?t=1234"},
      {"https://h.example/updates/live/x", "https://h.example/updates/live/live/x?t=1234"},
      {"https://h.example/updates/x?a=1", "https://h.example/updates/live/x?a=1?t=1234"},
      {"https://cdn.tarvo.example/tarvo-launcher/updates/{{target}}/latest.json",
       "https://cdn.tarvo.example/tarvo-launcher/updates/live/{{target}}/latest.json?t=1234"},
      {"ftp://h.example/updates/x", "ftp://h.example/updates/live/x?t=1234"},
      {"https://[oops/updates/x", std::nullopt},
      {"not a url", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = rewrite_update_endpoint(c.url, kUpdateChannelSegment, 1234);
    EXPECT_EQ(got, c.expected ? std::optional<std::string>(*c.expected) : std::nullopt) << c.url;
  }
}

TEST(UpdateEndpoint, OneStampForEveryEndpointAndHttpsOnly) {
  const auto& builtin = builtin_updater_settings();
  const auto updater = build_launcher_updater(builtin, kUpdateCheckTimeLimit, 1765600000123);
  ASSERT_TRUE(updater) << updater.error();
  EXPECT_EQ(updater->endpoints,
            (std::vector<std::string>{
                "https://cdn.tarvo.example/tarvo-launcher/updates/live/{{target}}/latest.json?t=1765600000123",
                "https://files.tarvo.example/tarvo-launcher/updates/live/{{target}}/latest.json?t=1765600000123"}));
  EXPECT_EQ(updater->limit, kUpdateCheckTimeLimit);

  // One http endpoint refuses the whole list.
  UpdaterSettings mixed{{"https://a.example/updates/x", "http://b.example/updates/x"}, builtin.pubkey, {}};
  EXPECT_EQ(build_launcher_updater(mixed, std::nullopt, 1).error(), kUpdaterNeedsHttps);

  // Nothing rewritable: the configured endpoints stay as they are, skipped ones dropped.
  UpdaterSettings broken{{"https://[oops/updates/x"}, builtin.pubkey, {}};
  EXPECT_EQ(build_launcher_updater(broken, std::nullopt, 1)->endpoints, broken.endpoints);
  UpdaterSettings partly{{"https://[oops/updates/x", "https://ok.example/updates/x"}, builtin.pubkey, {}};
  EXPECT_EQ(build_launcher_updater(partly, std::nullopt, 7)->endpoints,
            std::vector<std::string>{"https://ok.example/updates/live/x?t=7"});
}

TEST(UpdateEndpoint, TimeStampIsWholeMillisecondsAndZeroBefore1970) {
  test::FakeClock clock;
  clock.set_utc({1765600000, 123'999'999});
  EXPECT_EQ(update_time_stamp(clock), 1765600000123u);
  clock.set_utc({-5, 0});
  EXPECT_EQ(update_time_stamp(clock), 0u);
}

TEST(UpdateSettings, BuiltInKeyIsATwoLineMinisignKeyFile) {
  const auto& builtin = builtin_updater_settings();
  EXPECT_EQ(builtin.pubkey.size(), 152u);
  const auto file = core::base64_decode_strict(builtin.pubkey);
  ASSERT_TRUE(file);
  const std::string text(file->begin(), file->end());
  EXPECT_TRUE(text.starts_with("untrusted comment: minisign public key "));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_TRUE(builtin.extra_ca_file.empty());
}

TEST(VersionOrder, Table) {
  struct Case {
    std::string_view a, b;
    int order;
  };
  const Case cases[] = {
      {"0.1.24", "0.1.23", 1},
      {"0.1.23", "0.1.23", 0},
      {"0.1.22", "0.1.23", -1},
      {"0.10.0", "0.9.99", 1},
      {"0.1.24-rc.1", "0.1.23", 1},
      {"0.1.23-rc.9", "0.1.23", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-beta.11", "1.0.0-rc.1", -1},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0-99999999999999999999999", "1.0.0-100000000000000000000000", -1},
      {"1.0.0+build", "1.0.0", 1},
      {"1.0.0+1", "1.0.0+a", -1},
      {"1.0.0+2", "1.0.0+10", -1},
      {"1.0.0-rc.1+zzz", "1.0.0", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(compare_versions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
  for (std::string_view bad : {"1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0+", "v1.0.0", "1.0.0-a..b"}) {
    EXPECT_FALSE(compare_versions(bad, "1.0.0")) << bad;
  }
}

TEST(ReleaseDocument, PlatformEntryOrTopLevel) {
  const auto platforms = read_release_document(
      R"({"version":"0.2.0","notes":"Fixes","pub_date":"2026-12-01T00:00:00Z","platforms":{
          "windows-x86_64":{"url":"https://x/w.exe","signature":"W"},
          "linux-x86_64":{"url":"https://x/l","signature":"L"}}})");
  ASSERT_TRUE(platforms);
  EXPECT_EQ(platforms->version, "0.2.0");
  EXPECT_EQ(platforms->notes, "Fixes");
  EXPECT_EQ(platforms->url, "https://x/l");
  EXPECT_EQ(platforms->signature, "L");

  const auto top = read_release_document(R"({"version":"0.2.0","url":"https://x/t","signature":"T"})");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->notes, "");
  EXPECT_EQ(top->url, "https://x/t");

  for (std::string_view unreadable : {
           R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://x/w","signature":"W"}},
               "url":"https://x/t","signature":"T"})",
           R"({"version":"0.2","url":"https://x/t","signature":"T"})",
           R"({"url":"https://x/t","signature":"T"})",
           R"({"version":"0.2.0","url":"https://x/t"})",
           R"({"version":"0.2.0","notes":5,"url":"https://x/t","signature":"T"})",
           R"(["0.2.0"])",
           "not json",
       }) {
    EXPECT_FALSE(read_release_document(unreadable)) << unreadable;
  }
}

class SignatureTest : public ::testing::Test {
 protected:
  TempDir dir;
  TempDir other_dir;
  MinisignSigner signer{dir.path()};
  std::string package = std::string(100'000, 'x') + "the launcher";
};

TEST_F(SignatureTest, BothFormsOfTheRealSignerVerify) {
  EXPECT_TRUE(verify_minisign(signer.public_key_b64(), signer.sign_release("0.2.0", package), package, "0.2.0"));
  const std::string legacy = signer.sign_release("0.2.0", package, MinisignSigner::Form::Legacy);
  EXPECT_TRUE(verify_minisign(signer.public_key_b64(), legacy, package, "0.2.0"));
  EXPECT_TRUE(verify_minisign(signer.public_key_b64(), signer.sign_release("0.2.0", ""), "", "0.2.0"));
  // The token may stand anywhere among blanks and tabs.
  for (const std::string_view comment : {"version:0.2.0", "timestamp:1\tversion:0.2.0\tfile:TarvoLauncher",
                                         "build  version:0.2.0  "}) {
    EXPECT_TRUE(verify_minisign(signer.public_key_b64(), signer.sign(package, MinisignSigner::Form::Hashed, comment),
                                package, "0.2.0"))
        << comment;
  }
}

TEST_F(SignatureTest, EveryBadPartFails) {
  const MinisignSigner other(other_dir.path());
  const std::string good = signer.sign_release("0.2.0", package);
  std::string changed = package;
  changed[5000] ^= 1;
  const auto file = core::base64_decode_strict(good);
  ASSERT_TRUE(file);
  const std::string text(file->begin(), file->end());
  // The trusted comment is covered by the global signature.
  std::string other_comment = text;
  other_comment.replace(other_comment.find("timestamp:1"), 11, "timestamp:2");
  // A line that is cut short, and the whole file cut before its global signature.
  const std::size_t second_line = text.find('\n') + 1;
  std::string short_line = text;
  short_line.erase(second_line + 10, 4);
  const auto with_comment = [&](std::string_view comment) {
    return signer.sign(package, MinisignSigner::Form::Hashed, comment);
  };

  struct Case {
    std::string_view name;
    std::string pubkey, signature, data;
  };
  const Case cases[] = {
      {"one byte changed", signer.public_key_b64(), good, changed},
      {"legacy, one byte changed", signer.public_key_b64(),
       signer.sign_release("0.2.0", package, MinisignSigner::Form::Legacy), changed},
      {"signed by another key", signer.public_key_b64(), other.sign_release("0.2.0", package), package},
      {"truncated signature", signer.public_key_b64(), good.substr(0, good.size() / 2), package},
      {"truncated file", signer.public_key_b64(), test::base64_of(text.substr(0, text.rfind("trusted"))), package},
      {"short signature line", signer.public_key_b64(), test::base64_of(short_line), package},
      {"changed trusted comment", signer.public_key_b64(), test::base64_of(other_comment), package},
      {"not base64", signer.public_key_b64(), "%%%%", package},
      {"key not base64", "%%%%", good, package},
      {"empty key", "", good, package},
      // Genuine signatures that do not bind the package to the offered version.
      {"no version in the comment", signer.public_key_b64(), with_comment("timestamp:1 file:package"), package},
      {"another version", signer.public_key_b64(), signer.sign_release("0.1.0", package), package},
      {"a longer version", signer.public_key_b64(), signer.sign_release("0.2.0.1", package), package},
      {"a shorter version", signer.public_key_b64(), signer.sign_release("0.2", package), package},
      {"the version inside another token", signer.public_key_b64(), with_comment("oldversion:0.2.0"), package},
      {"the version without its key", signer.public_key_b64(), with_comment("0.2.0"), package},
      {"a key in other letters", signer.public_key_b64(), with_comment("Version:0.2.0"), package},
  };
  for (const Case& c : cases) {
    const auto result = verify_minisign(c.pubkey, c.signature, c.data, "0.2.0");
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), kSignatureFailed) << c.name;
  }
}

TEST(ReplaceProgram, NewBytesWithMode0755AndNoLeftovers) {
  TempDir dir;
  const auto program = dir / "TarvoLauncher";
  test::write_file(program, "old program");
  ::chmod(program.c_str(), 0700);
  const std::string bytes = std::string("\x7f" "ELF\0new", 8) + std::string(70'000, '\1');
  ASSERT_TRUE(replace_program_file(program, bytes));
  EXPECT_EQ(test::read_file(program), bytes);
  struct stat st {};
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(ReplaceProgram, FailureKeepsTheOldFileAndGivesTheSystemText) {
  TempDir dir;
  // A folder where the program should be: the rename cannot replace it.
  const auto blocked = dir / "TarvoLauncher";
  std::filesystem::create_directories(blocked / "inside");
  const auto result = replace_program_file(blocked, "new");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(std::filesystem::is_directory(blocked / "inside"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  EXPECT_EQ(replace_program_file(dir / "missing" / "TarvoLauncher", "new").error(),
            "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tarvo::launcher
