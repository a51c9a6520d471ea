// The embedded front-end: the table holds exactly the built files and gives them back byte for
// byte; pages are served with the policy first and a fresh nonce; the generator refuses an
// incomplete build.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "tarvo/launcher/app/app_context.hpp"
#include "tarvo/launcher/assets.hpp"
#include "test_support.hpp"
#include "tarvo/testing/tool_process.hpp"

namespace fs = std::filesystem;
namespace assets = tarvo::launcher::assets;
using tarvo::test::read_file;

namespace {

// Each key is "/" plus the file's path relative to the build folder, in generic form, so
// separators are forward slashes on every platform and match the table's keys.
std::set<std::string> built_keys() {
  std::set<std::string> keys;
  for (const auto& e : fs::recursive_directory_iterator(TARVO_FRONTEND_DIST)) {
    if (e.is_regular_file()) keys.insert("/" + fs::relative(e.path(), TARVO_FRONTEND_DIST).generic_string());
  }
  return keys;
}

}  // namespace

// Walks the table once, checking each entry against its file on disk and summing the decompressed
// and compressed sizes for the whole-table checks after the loop.
TEST(Assets, TableHoldsEveryBuiltFileByteForByte) {
  std::set<std::string> keys;
  std::size_t raw = 0;
  std::size_t packed = 0;
  for (const auto& entry : assets::iterate()) {
    keys.insert(std::string(entry.key));
    const auto body = assets::get(entry.key);
    ASSERT_TRUE(body) << entry.key;
    // substr(1) drops the leading "/" so the key joins under the build folder instead of replacing
    // it as an absolute path.
    EXPECT_EQ(*body, read_file(fs::path(TARVO_FRONTEND_DIST) / entry.key.substr(1))) << entry.key;
    EXPECT_EQ(body->size(), entry.size);
    raw += entry.size;
    packed += entry.compressed.size();
  }
  // The table must hold exactly 26 files, so adding or removing a built file means changing this
  // count; the next line also ties the set to what is on disk.
  EXPECT_EQ(keys.size(), 26u);
  EXPECT_EQ(keys, built_keys());
  // get() finds keys by binary search, which only works if iterate() yields them in ascending
  // order.
  EXPECT_TRUE(std::ranges::is_sorted(assets::iterate(), {}, &assets::StoredAsset::key));
  // Compression must save bytes across the table as a whole; single files may still grow.
  EXPECT_LT(packed, raw);
  EXPECT_TRUE(keys.contains("/index.html"));
  EXPECT_TRUE(keys.contains("/pet.html"));
  EXPECT_TRUE(keys.contains(std::string(assets::app_icon_key())));
  EXPECT_TRUE(assets::app_icon_key().starts_with("/assets/app-icon-"));
}

// Lookup compares whole keys byte for byte, so case changes, trailing characters, dot segments,
// queries and a missing leading slash all miss.
TEST(Assets, KeysOutsideTheTableGiveNothing) {
  for (const char* key : {"", "/", "index.html", "/index.htm", "/index.html ", "/INDEX.HTML", "/assets/",
                          "/assets/../index.html", "/index.html?x=1", "/pet.html/"}) {
    EXPECT_FALSE(assets::get(key)) << key;
  }
}

TEST(Assets, ContentTypesByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},     {"/assets/main-x.js", "text/javascript; charset=utf-8"},
      {"/assets/main-x.css", "text/css; charset=utf-8"}, {"/assets/f-x.woff2", "font/woff2"},
      {"/assets/f-x.woff", "font/woff"},                {"/assets/app-icon-x.png", "image/png"},
      {"/assets/x.txt", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(assets::content_type(key), type) << key;
}

// The policy admits scripts only from the embedded files ('self'), so a page needs a script hash
// only for an inline script. The built pages hold none: every script element loads a file and
// has no body. An inline script added to a page fails here before the policy silently blocks it.
TEST(Assets, ThePagesHaveNoInlineScriptSoNeedNoScriptHashes) {
  int pages = 0;
  for (const auto& entry : assets::iterate()) {
    if (!entry.key.ends_with(".html")) continue;
    ++pages;
    const std::string page = *assets::get(entry.key);
    // Each search resumes one byte past the last hit, so every "<script" opening in the page is
    // visited once.
    for (std::size_t at = page.find("<script"); at != std::string::npos; at = page.find("<script", at + 1)) {
      const std::size_t end = page.find('>', at);
      ASSERT_NE(end, std::string::npos) << entry.key;
      const std::string_view tag = std::string_view(page).substr(at, end + 1 - at);
      EXPECT_NE(tag.find(" src=\""), std::string_view::npos) << entry.key << ": " << tag;
      // The closing tag must follow the opening tag's ">" directly, so the element has no inline
      // body a hash would be needed for.
      EXPECT_EQ(page.compare(end + 1, 9, "</script>"), 0) << entry.key << ": " << tag;
    }
    EXPECT_TRUE(assets::script_hashes(entry.key).empty()) << entry.key;
  }
  EXPECT_GE(pages, 2);
}

// Checks that the served pet page gains the policy meta right after "<head>" and the nonce in
// place of the placeholder, and nothing else.
TEST(Assets, PageGetsThePolicyFirstInHeadAndTheNonceInPlaceOfThePlaceholder) {
  const auto& context = tarvo::launcher::app_context();
  const auto pet = assets::get("/pet.html");
  ASSERT_TRUE(pet);
  ASSERT_NE(pet->find(assets::kStyleNoncePlaceholder), std::string::npos);
  const std::string page = assets::prepare_page(*pet, context.content_security_policy, "bm9uY2U=");
  const std::string meta = "<head><meta http-equiv=\"Content-Security-Policy\" content=\"" +
                           std::string(context.content_security_policy) + "\">";
  EXPECT_NE(page.find(meta), std::string::npos);
  EXPECT_EQ(page.find(assets::kStyleNoncePlaceholder), std::string::npos);
  EXPECT_NE(page.find("<style nonce=\"bm9uY2U=\">"), std::string::npos);
  // Nothing else of the page changes.
  std::string back = page;
  // meta starts with the 6 characters of "<head>", so erasing from 6 past its start removes only
  // the inserted tag and keeps "<head>".
  back.erase(back.find(meta) + 6, meta.size() - 6);
  // Only the first nonce is turned back into the placeholder, so the comparison holds only while
  // the page has one placeholder.
  back.replace(back.find("bm9uY2U="), 8, assets::kStyleNoncePlaceholder);
  EXPECT_EQ(back, *pet);
}

TEST(Assets, PolicyCannotLeaveItsAttribute) {
  // A policy holding a quote and angle brackets must come out escaped, so it cannot close the
  // content attribute and open a script.
  const std::string page = assets::prepare_page("<html><head><title>x</title></head></html>", "a\"><script>", "n");
  EXPECT_EQ(page,
            "<html><head><meta http-equiv=\"Content-Security-Policy\" content=\"a&quot;&gt;&lt;script&gt;\">"
            "<title>x</title></head></html>");
}

TEST(AppContext, IdentityAndThePolicyFromItsDataFile) {
  const auto& c = tarvo::launcher::app_context();
  EXPECT_EQ(c.product_name, "Tarvo Launcher");
  EXPECT_EQ(c.executable_name, "TarvoLauncher");
  EXPECT_EQ(c.version, "0.1.23");
  EXPECT_EQ(c.identifier, "com.palvenstragames.tarvo.launcher");
  EXPECT_EQ(c.identifier.size(), 34u);
  EXPECT_EQ(c.package_name, "tarvo-launcher");
  EXPECT_TRUE(c.authors.empty());
  EXPECT_EQ(tarvo::launcher::version_line(), "Tarvo Launcher 0.1.23");
  EXPECT_EQ(c.content_security_policy,
            "default-src 'self'; img-src 'self' data: https: http://127.0.0.1:* http://tarvo-media.localhost "
            "tarvo-media:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; connect-src 'self' ipc: "
            "http://ipc.localhost");
  // The policy file may end in line endings, which are stripped before comparing with the loaded
  // policy.
  std::string file = read_file(TARVO_POLICY_FILE);
  while (!file.empty() && (file.back() == '\n' || file.back() == '\r')) file.pop_back();
  EXPECT_EQ(c.content_security_policy, file);
}

// A good copy is generated first, so each spoilt case below fails because of its one change alone.
TEST(AssetGenerator, RefusesABuildThatIsNotExactlyTheFrontEndsFiles) {
  tarvo::test::TempDir dir;
  const fs::path good = dir / "good";
  fs::copy(TARVO_FRONTEND_DIST, good, fs::copy_options::recursive);
  const auto ok = tarvo::test::run_tool(TARVO_ASSET_GEN, {good.string(), (dir / "ok.cpp").string()});
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_TRUE(fs::exists(dir / "ok.cpp"));

  struct Case {
    const char* name;
    void (*spoil)(const fs::path&);
    const char* reason;
  };
  const Case cases[] = {
      {"missing page", [](const fs::path& d) { fs::remove(d / "pet.html"); }, "missing /pet.html"},
      {"extra file", [](const fs::path& d) { tarvo::test::write_file(d / "assets/extra.txt", "x"); },
       "unexpected file /assets/extra.txt"},
      {"stale second build",
       [](const fs::path& d) { tarvo::test::write_file(d / "assets/main-AAAAAAAA.js", "x"); },
       "second build of /assets/main.js"},
  };
  // Each case spoils its own fresh copy of the good build, so one case's change never leaks into
  // the next.
  for (const Case& c : cases) {
    const fs::path spoilt = dir / c.name;
    fs::copy(good, spoilt, fs::copy_options::recursive);
    c.spoil(spoilt);
    const auto out = tarvo::test::run_tool(TARVO_ASSET_GEN, {spoilt.string(), (dir / "bad.cpp").string()});
    EXPECT_EQ(out.status, 1) << c.name;
    EXPECT_NE(out.err.find(c.reason), std::string::npos) << c.name << ": " << out.err;
    // Every refused run writes to the same output path, so it must not exist after any of them; a
    // refusal leaves no partial source behind.
    EXPECT_FALSE(fs::exists(dir / "bad.cpp")) << c.name;
  }
  // A build folder that does not exist is refused with its own reason rather than as a list of
  // missing files.
  const auto none = tarvo::test::run_tool(TARVO_ASSET_GEN, {(dir / "nowhere").string(), (dir / "bad.cpp").string()});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("the front-end was not built"), std::string::npos);
}
