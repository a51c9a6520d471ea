// Same folder, inside, same file system: links and the way a path is written must not hide
// how two install folders relate.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tarvo/launcher/folder_states/folder_relations.hpp"
#include "test_support.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;

// Builds a real tree in a temporary folder (games/a/b, games/ab and a link to games/a) so each
// test checks the folder relations against existing folders, a link, and paths not made yet.
// games/ab shares a text prefix with games/a, which catches matching by prefix alone.
class FolderRelations : public ::testing::Test {
 protected:
  void SetUp() override {
    // Temporary folders may themselves sit behind a link; compare against the real form.
    root_ = fs::canonical(dir_.path());
    fs::create_directories(root_ / "games/a/b");
    fs::create_directories(root_ / "games/ab");
    fs::create_directory_symlink(root_ / "games/a", root_ / "link");
  }
  std::string at(const std::string& rel) const { return (root_ / rel).string(); }

  test::TempDir dir_;
  fs::path root_;
};

// Existing folders are matched by device and inode, so a link or a dot segment still names the
// same folder.
TEST_F(FolderRelations, SameFolderByInodeElseByText) {
  EXPECT_TRUE(same_folder(at("games/a"), at("games/a/")));
  EXPECT_TRUE(same_folder(at("games/a"), at("link")));
  EXPECT_TRUE(same_folder(at("games/a"), at("games/./a")));
  EXPECT_FALSE(same_folder(at("games/a"), at("games/ab")));
  // Neither folder exists, so both are compared by text once their trailing slashes are stripped.
  EXPECT_TRUE(same_folder(at("games/new"), at("games/new///")));
  // A folder that is not there is compared as written, exactly.
  EXPECT_FALSE(same_folder(at("games/new"), at("games/./new")));
  EXPECT_FALSE(same_folder(at("games/new"), at("games/New")));
}

TEST_F(FolderRelations, CanonicalFormResolvesTheExistingPartOnly) {
  EXPECT_EQ(canonical_folder(at("link/b/")), root_ / "games/a/b");
  EXPECT_EQ(canonical_folder(at("link/new/deeper")), root_ / "games/a/new/deeper");
  // Only link resolves; new, .., .., ab and x are appended as written to games/a, then normalized
  // to games/ab/x.
  EXPECT_EQ(canonical_folder(at("link/new/../../ab/x")), root_ / "games/ab/x");
  EXPECT_EQ(canonical_folder("/"), fs::path("/"));
}

TEST_F(FolderRelations, InsideComparesWholeComponentsOfCanonicalForms) {
  struct Case {
    std::string inner;
    std::string outer;
    bool inside;
  };
  const Case cases[] = {
      {"games/a/b", "games/a", true},
      {"games/a/new/deeper", "games/a", true},
      {"link/new", "games/a", true},
      {"games/a/b", "link/", true},
      {"games/ab", "games/a", false},
      {"games/a", "games/a", false},
      {"games/a", "link", false},
      {"games/a", "games/a/b", false},
      {"games/a/new/../../b", "games/a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(folder_inside(at(c.inner), at(c.outer)), c.inside) << c.inner << " in " << c.outer;
  // An outer of / needs no slash after the prefix, since its form already ends in one.
  EXPECT_TRUE(folder_inside(at("games"), "/"));

  EXPECT_TRUE(folders_overlap(at("games/a"), at("link")));
  EXPECT_TRUE(folders_overlap(at("games"), at("link/b")));
  EXPECT_TRUE(folders_overlap(at("link/b"), at("games")));
  EXPECT_FALSE(folders_overlap(at("games/ab"), at("link")));
}

TEST_F(FolderRelations, SameDriveByTheNearestExistingAncestor) {
  EXPECT_TRUE(same_drive(at("games/a"), at("games/new/deeper")));
  EXPECT_TRUE(same_drive(at("link"), at("games/ab")));
  // /proc is its own file system, so its device differs from the temporary folder's.
  EXPECT_FALSE(same_drive(at("games/a"), "/proc/self"));
  // A relative path with no existing ancestor gets no stat, which reads as not the same drive.
  EXPECT_FALSE(same_drive("relative-nowhere", at("games")));
}

}  // namespace
}  // namespace tarvo::launcher
