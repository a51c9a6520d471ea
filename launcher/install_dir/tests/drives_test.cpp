// The mount table, the drive list, listed volumes and the suggested install folder.
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fake_volumes.hpp"
#include "tarvo/launcher/install_dir/install_dir.hpp"
#include "tarvo/launcher/install_dir/volumes.hpp"
#include "test_support.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;
using test::TableVolumes;

// Sizes in the fixtures are whole multiples of this, so the expected free and total bytes read as
// GiB.
constexpr std::uint64_t kGiB = 1ull << 30;

// Packs a major and minor number the way the "8:1" field of a mountinfo line is expected to come
// out of parse_mountinfo, so a Mount can be compared whole.
std::uint64_t dev(unsigned major, unsigned minor) { return makedev(major, minor); }

// A desktop machine: a root disk with /home bound from it, a second disk mounted twice, a
// stick with a blank in its name, a share, kernel views, containers, snaps, a FUSE view and
// an NTFS disk through FUSE.
constexpr std::string_view kMountinfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
    "23 22 0:21 / /proc rw,nosuid,nodev,noexec shared:12 - proc proc rw\n"
    "24 22 0:22 / /sys rw,nosuid shared:7 - sysfs sysfs rw\n"
    "25 22 0:5 / /dev rw,nosuid shared:2 - devtmpfs udev rw,size=8G\n"
    "26 22 0:23 / /run rw,nosuid shared:5 - tmpfs tmpfs rw,mode=755\n"
    "30 22 8:17 / /srv/games rw shared:30 - ext4 /dev/sdb1 rw\n"
    "31 22 8:17 / /data rw shared:30 - ext4 /dev/sdb1 rw\n"
    "32 22 8:1 /home /home rw shared:1 - ext4 /dev/sda1 rw\n"
    "33 22 8:33 / /media/My\\040Stick rw - vfat /dev/sdc1 rw\n"
    "34 22 0:40 / /mnt/share rw - nfs4 server:/export rw\n"
    "35 22 0:41 / /var/lib/docker/overlay2/x/merged rw - overlay overlay rw\n"
    "36 22 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
    "37 22 0:42 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw\n"
    "38 22 8:49 / /mnt/ntfs rw - fuseblk /dev/sdd1 rw\n"
    "39 22 8:65 / /mnt/broken rw - xfs /dev/sde1 rw\n"
    "40 24 0:30 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
    "41 22 0:50 / /mnt/pool rw master:9 shared:3 - btrfs /dev/sdf2 rw\n"
    "a broken line\n"
    "42 22 8:97 / /mnt/half rw shared:4\n";

// Free bytes, then total bytes, for each mount point whose space can be asked; a mount point left
// out here, such as /mnt/broken or /home, has no answer at all, and /proc and /run are asked but
// must still be left out as kernel or memory file systems.
std::map<std::string, VolumeSpace> fixture_spaces() {
  return {{"/", {100 * kGiB, 200 * kGiB}},      {"/data", {500 * kGiB, 900 * kGiB}},
          {"/srv/games", {500 * kGiB, 900 * kGiB}}, {"/media/My Stick", {kGiB, 8 * kGiB}},
          {"/mnt/ntfs", {3 * kGiB, 4 * kGiB}},   {"/mnt/pool", {7 * kGiB, 9 * kGiB}},
          {"/proc", {0, 0}},                      {"/run", {1, 2}}};
}

// Of the 19 lines, the broken one and the last, which has no " - " separator, are dropped, leaving
// 17 mounts; the optional fields before the separator ("shared:1", "master:9 shared:3") are
// skipped whatever their count.
TEST(Mountinfo, LinesAreReadWithTheirEscapesAndOptionalFields) {
  const std::vector<Mount> table = parse_mountinfo(kMountinfo);
  ASSERT_EQ(table.size(), 17u);
  EXPECT_EQ(table[0], (Mount{"/", "/", "ext4", "/dev/sda1", dev(8, 1), ""}));
  // The /home bind keeps its root "/home" but shares device 8:1 with "/", which is what later
  // makes the two one drive.
  EXPECT_EQ(table[7], (Mount{"/home", "/home", "ext4", "/dev/sda1", dev(8, 1), ""}));
  EXPECT_EQ(table[8].mount_point, "/media/My Stick");
  EXPECT_EQ(table[16], (Mount{"/mnt/pool", "/", "btrfs", "/dev/sdf2", dev(0, 50), ""}));
  // Octal escapes are decoded in the root, the mount point and the source alike: \134 is a
  // backslash, \011 a tab, \040 a blank.
  EXPECT_EQ(parse_mountinfo("1 2 8:1 /a\\134b /m\\011n rw - ext4 /dev/x\\040y rw")[0],
            (Mount{"/m\tn", "/a\\b", "ext4", "/dev/x y", dev(8, 1), ""}));
}

// Of the 17 mounts, only ext4, vfat, fuseblk and btrfs with a known space survive; /home folds
// into "/" by device, and sdb1 is listed once, under /data, which sorts before /srv/games.
TEST(EnumerateDrives, WholeRealFileSystemsOncePerDeviceSortedByMountPoint) {
  TableVolumes volumes(parse_mountinfo(kMountinfo), fixture_spaces());
  EXPECT_EQ(enumerate_drives(volumes), (std::vector<DriveInfo>{
                                           {"/", "", 100 * kGiB, 200 * kGiB},
                                           {"/data", "", 500 * kGiB, 900 * kGiB},
                                           {"/media/My Stick", "", kGiB, 8 * kGiB},
                                           {"/mnt/ntfs", "", 3 * kGiB, 4 * kGiB},
                                           {"/mnt/pool", "", 7 * kGiB, 9 * kGiB},
                                       }));
  // A device's first mount point in byte order stands for it even when its space cannot be
  // asked: the device is left out, not listed under its other mount point.
  auto spaces = fixture_spaces();
  // With /data unanswerable, sdb1 drops out entirely rather than falling back to /srv/games, so 5
  // drives become 4.
  spaces.erase("/data");
  EXPECT_EQ(enumerate_drives(TableVolumes(parse_mountinfo(kMountinfo), spaces)).size(), 4u);
  EXPECT_TRUE(enumerate_drives(TableVolumes({}, fixture_spaces())).empty());
}

// Labels come from link names under by-label, matched to each mount's source by the device file
// the link leads to, so the mapper link and the "root" label meet at dm-0.
TEST(DiskLabels, LinksNameTheirDeviceWithEscapesDecoded) {
  test::TempDir dir;
  const fs::path by_label = dir / "disk/by-label";
  fs::create_directories(by_label);
  test::write_file(dir / "sda1", "");
  test::write_file(dir / "sdc1", "");
  fs::create_directory(dir / "mapper");
  fs::create_symlink("../dm-0", dir / "mapper/vg-root");
  test::write_file(dir / "dm-0", "");
  fs::create_symlink("../../sda1", by_label / "Games\\x20Disk");
  // "\x25" decodes to '%', while "\xZZ" is not a valid escape and stays as written.
  fs::create_symlink("../../sdc1", by_label / "100\\x25\\xZZ");
  fs::create_symlink("../../dm-0", by_label / "root");
  // A link whose target does not exist matches no mount and does no harm.
  fs::create_symlink("../../gone", by_label / "Gone");

  std::vector<Mount> table = {
      {"/", "/", "ext4", (dir / "mapper/vg-root").string(), dev(253, 0), ""},
      {"/games", "/", "ext4", (dir / "sda1").string(), dev(8, 1), ""},
      {"/stick", "/", "vfat", (dir / "sdc1").string(), dev(8, 33), ""},
      {"/share", "/", "nfs4", "server:/export", dev(0, 40), ""},
      {"/other", "/", "ext4", (dir / "sdz9").string(), dev(8, 200), ""},
  };
  attach_disk_labels(table, by_label);
  EXPECT_EQ(table[0].label, "root");
  EXPECT_EQ(table[1].label, "Games Disk");
  EXPECT_EQ(table[2].label, "100%\\xZZ");
  // A network source and a device with no label link both keep an empty label.
  EXPECT_EQ(table[3].label, "");
  EXPECT_EQ(table[4].label, "");

  std::vector<Mount> untouched = {{"/", "/", "ext4", "/dev/sda1", dev(8, 1), "kept"}};
  // A missing label folder is not an error: labels already set stay as they were.
  attach_disk_labels(untouched, dir / "no-such-folder");
  EXPECT_EQ(untouched[0].label, "kept");
}

// free_space takes the longest listed mount that is a prefix by whole path components, after the
// path is normalised lexically.
TEST(ListedVolumes, FreeSpaceComesFromTheLongestWholeComponentPrefix) {
  const auto parsed = parse_listed_volumes(
      R"([{"mount":"/","label":"System","freeBytes":10,"totalBytes":20},
          {"mount":"/data","freeBytes":30,"totalBytes":40},
          {"mount":"/data/games","label":"Fast","freeBytes":50,"totalBytes":60}])");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->at(1), (ListedVolume{"/data", "", 30, 40}));
  const ListedVolumes volumes(*parsed);
  // "/data/gamesX" and "/database" share only characters, not a component, with the longer mounts,
  // so they fall back to 30 and 10; "/data/games/../x" normalises to /data/x, giving 30; a
  // relative path has no answer.
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"/data/games/Mirandel", 50}, {"/data/games", 50}, {"/data/gamesX", 30}, {"/database", 10},
      {"/data/games/../x", 30},     {"//data//", 30},    {"/", 10},             {"relative/data", std::nullopt},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(volumes.free_space(path), want) << path;
  EXPECT_EQ(ListedVolumes({{"/data", "", 1, 2}}).free_space("/home/ann"), std::nullopt);
  // space(), unlike free_space, answers only for an exact mount point: a trailing slash already
  // misses.
  EXPECT_EQ(volumes.space("/data/games"), (VolumeSpace{50, 60}));
  EXPECT_EQ(volumes.space("/data/games/"), std::nullopt);
  EXPECT_EQ(enumerate_drives(volumes), (std::vector<DriveInfo>{
                                           {"/", "System", 10, 20}, {"/data", "", 30, 40}, {"/data/games", "Fast", 50, 60}}));

  // A missing label defaults to empty, but a missing mount or a negative byte count fails the
  // whole parse.
  EXPECT_EQ(parse_listed_volumes(R"([{"label":"x","freeBytes":1,"totalBytes":2}])").error(),
            "missing field `mount` at line 1 column 43");
  EXPECT_FALSE(parse_listed_volumes(R"([{"mount":"/","freeBytes":-1,"totalBytes":2}])"));

  test::TempDir dir;
  test::write_file(dir / "volumes.json", R"([{"mount":"/m","freeBytes":1,"totalBytes":2}])");
  EXPECT_EQ(read_listed_volumes(dir / "volumes.json"), (std::vector<ListedVolume>{{"/m", "", 1, 2}}));
  test::write_file(dir / "bad.json", "[");
  // Read errors are prefixed with the file's path; a missing file is an error, not an empty list.
  EXPECT_EQ(read_listed_volumes(dir / "bad.json").error(), (dir / "bad.json").string() + ": EOF while parsing a list at line 1 column 1");
  EXPECT_FALSE(read_listed_volumes(dir / "missing.json"));
}

TEST(SystemVolumes, TheMachinesDrivesAreWholeSortedAndSized) {
  const Volumes& volumes = Volumes::system();
  EXPECT_FALSE(volumes.mounts().empty());
  const std::vector<DriveInfo> drives = enumerate_drives(volumes);
  // Strictly increasing roots also prove that no drive is listed twice.
  for (std::size_t i = 0; i < drives.size(); ++i) {
    EXPECT_TRUE(drives[i].root.starts_with('/')) << drives[i].root;
    EXPECT_LE(drives[i].free_bytes, drives[i].total_bytes) << drives[i].root;
    if (i > 0) {
      EXPECT_LT(drives[i - 1].root, drives[i].root);
    }
  }
  // A path that does not exist is still answered, through the longest mount above it.
  EXPECT_TRUE(volumes.free_space(fs::temp_directory_path() / "tarvo-no-such/deeper"));
}

// Home wins only when its drive's free space clears a threshold above the required size: 90 GiB
// needed against 100 GiB free at "/" already fails, and so does 100 needed against 120.
TEST(SuggestInstallDir, TheHomeFolderFirstThenTheRoomiestDrive) {
  const fs::path home = "/home/ann";
  using Listed = std::vector<ListedVolume>;
  struct Case {
    std::string name;
    std::optional<fs::path> home;
    std::uint64_t required;
    Listed volumes;
    std::string want;
  };
  const Listed two = {{"/", "", 100 * kGiB, 0}, {"/data", "", 500 * kGiB, 0}};
  // Ties in free space go to the mount point later in byte order (/b over /a) whatever the list
  // order; when the roomiest drive is the one holding home, the home path is used; with no drive
  // the home path is used regardless, or "/" without a home.
  const std::vector<Case> cases = {
      {"a build that fits at home goes home", home, 20 * kGiB, two, "/home/ann/TarvoGames/Mirandel"},
      {"a build that needs more than home has goes to the roomiest drive", home, 90 * kGiB, two,
       "/data/TarvoGames/Mirandel"},
      {"home must have more than the threshold", home, 100 * kGiB,
       {{"/", "", 120 * kGiB, 0}, {"/data", "", 121 * kGiB, 0}}, "/data/TarvoGames/Mirandel"},
      {"no drive at all", home, 20 * kGiB, {}, "/home/ann/TarvoGames/Mirandel"},
      {"no drive and no home", std::nullopt, 20 * kGiB, {}, "/TarvoGames/Mirandel"},
      {"without a home the roomiest drive", std::nullopt, 0, two, "/data/TarvoGames/Mirandel"},
      {"one drive, even a small one", home, 90 * kGiB, {{"/data", "", kGiB, 0}}, "/data/TarvoGames/Mirandel"},
      {"equal drives: the later mount point", home, 40 * kGiB,
       {{"/", "", 10 * kGiB, 0}, {"/b", "", 50 * kGiB, 0}, {"/a", "", 50 * kGiB, 0}}, "/b/TarvoGames/Mirandel"},
      {"the roomiest drive holds home: the home form", home, 260 * kGiB,
       {{"/", "", 300 * kGiB, 0}, {"/data", "", 200 * kGiB, 0}}, "/home/ann/TarvoGames/Mirandel"},
      {"home on its own file system", home, 10 * kGiB,
       {{"/", "", 50 * kGiB, 0}, {"/home", "", 100 * kGiB, 0}, {"/data", "", 400 * kGiB, 0}},
       "/home/ann/TarvoGames/Mirandel"},
      {"the threshold saturates instead of wrapping to 0", home, 1ull << 62,
       {{"/", "", 1'000'000'000'000'000'000ull, 0}, {"/data", "", 1'100'000'000'000'000'000ull, 0}},
       "/data/TarvoGames/Mirandel"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(suggest_install_dir(c.home, "Mirandel", c.required, ListedVolumes(c.volumes)), c.want) << c.name;
  }
}

// /home/ann lies on the /home bind, so it is judged by the space of device 8:1, answered at "/".
TEST(SuggestInstallDir, OverTheMountTable) {
  // Home lies on the root disk through the /home bind mount; the second disk has the most room.
  const fs::path home = "/home/ann";
  auto spaces = fixture_spaces();
  EXPECT_EQ(suggest_install_dir(home, "Mirandel", 10 * kGiB, TableVolumes(parse_mountinfo(kMountinfo), spaces)),
            "/home/ann/TarvoGames/Mirandel");
  EXPECT_EQ(suggest_install_dir(home, "Mirandel", 90 * kGiB, TableVolumes(parse_mountinfo(kMountinfo), spaces)),
            "/data/TarvoGames/Mirandel");
  // Now "/" is roomiest, but 800 GiB does not clear the threshold against 900 free, so the
  // roomiest-drive rule picks "/", and since it holds home, the home form comes back.
  spaces["/"] = {900 * kGiB, 900 * kGiB};
  EXPECT_EQ(suggest_install_dir(home, "Mirandel", 800 * kGiB, TableVolumes(parse_mountinfo(kMountinfo), spaces)),
            "/home/ann/TarvoGames/Mirandel");
}

}  // namespace
}  // namespace tarvo::launcher
