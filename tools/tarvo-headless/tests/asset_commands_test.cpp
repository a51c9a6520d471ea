// tarvo-headless assets and asset KEY as a child process: the listing of the embedded front-end
// and each file's bytes as built.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "test_support.hpp"
#include "tarvo/testing/tool_process.hpp"

namespace fs = std::filesystem;

TEST(AssetCommands, ListsEveryKeyAndWritesEachFileAsBuilt) {
  const auto listing = tarvo::test::run_tool(TARVO_HEADLESS_EXE, {"assets"});
  ASSERT_EQ(listing.status, 0) << listing.err;
  std::istringstream lines(listing.out);
  std::string key;
  std::size_t packed = 0;
  std::size_t size = 0;
  int count = 0;
  // Each listing entry is read as key, packed size and size; reading stops at the first entry not
  // of that shape, so a malformed listing ends the loop early and the count check below fails.
  while (lines >> key >> packed >> size) {
    ++count;
    // Keys begin with "/", which is dropped to find the built file: key "/a.js" maps to
    // TARVO_FRONTEND_DIST/a.js.
    const fs::path file = fs::path(TARVO_FRONTEND_DIST) / key.substr(1);
    EXPECT_EQ(size, fs::file_size(file)) << key;
    EXPECT_GT(packed, 0u) << key;
    const auto body = tarvo::test::run_tool(TARVO_HEADLESS_EXE, {"asset", key});
    ASSERT_EQ(body.status, 0) << key << body.err;
    EXPECT_EQ(body.out, tarvo::test::read_file(file)) << key;
  }
  EXPECT_EQ(count, 26);
}

TEST(AssetCommands, UnknownKeyIsAnErrorOnStandardError) {
  // Exit status 1 with the message on standard error and nothing on standard output.
  const auto out = tarvo::test::run_tool(TARVO_HEADLESS_EXE, {"asset", "/nope.js"});
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.err, "no asset /nope.js\n");
  EXPECT_EQ(out.out, "");
}
