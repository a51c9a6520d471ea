// The names in an open folder, read from its descriptor: every name of a folder too large for one
// read, in order, and the descriptors that list nothing, with the system's reason.
#include "tarvo/platform/folder_names.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;

class FolderNames : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarvo-folder-names-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path folder_;
};

TEST_F(FolderNames, EveryNameOfALargeFolderInOrderWithoutTheDots) {
  // Long names, in reverse, so that the listing takes several reads and comes unordered.
  std::vector<std::string> made;
  for (int i = 2999; i >= 0; --i) {
    std::string name = std::string(60, 'n') + std::to_string(100000 + i);
    ::close(::open((folder_ / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    made.push_back(std::move(name));
  }
  fs::create_directory(folder_ / "a folder");
  made.push_back("a folder");
  // Names a listing keeps and orders as std::string does: ones that start with dots, one that
  // leads another, and bytes past 0x7f (a UTF-8 name sorts after plain letters).
  for (const char* name : {".hidden", "..twice", "...", "ab", "abc", "\xc3\xa9t\xc3\xa9", "zz"}) {
    ::close(::open((folder_ / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    made.emplace_back(name);
  }
  std::ranges::sort(made);
  const UniqueFd at(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(at.ok());
  const auto names = names_in_folder(at.get());
  ASSERT_TRUE(names.has_value()) << std::strerror(errno);
  ASSERT_EQ(names->size(), made.size());
  EXPECT_EQ(*names, made);
}

TEST_F(FolderNames, WhatCannotBeListedSaysWhy) {
  ::close(::open((folder_ / "file").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  struct Case {
    const char* what;
    fs::path path;
    int flags;
    int error;
  };
  const Case cases[] = {
      {"a folder held without reading", folder_, O_PATH | O_DIRECTORY | O_CLOEXEC, EBADF},
      {"a file", folder_ / "file", O_RDONLY | O_CLOEXEC, ENOTDIR},
  };
  for (const Case& c : cases) {
    const UniqueFd at(::open(c.path.c_str(), c.flags));
    ASSERT_TRUE(at.ok()) << c.what;
    errno = 0;
    EXPECT_FALSE(names_in_folder(at.get()).has_value()) << c.what;
    EXPECT_EQ(errno, c.error) << c.what;
  }
}

}  // namespace
}  // namespace tarvo::platform
