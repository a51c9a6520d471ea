// What a killed download kept, told from its staging folder without reading the staged bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <future>

#include "apply_support.hpp"
#include "tarvo/core/applier.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/paths.hpp"
#include "test_support.hpp"

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kBlock = 64 * 1024;

const test::Files kFiles = {{"done.pak", test::random_text(3 * kBlock, 1)},
                            {"half.pak", test::random_text(4 * kBlock, 2)},
                            {"reserved.pak", test::random_text(2 * kBlock, 3)},
                            {"unlogged.pak", test::random_text(kBlock, 4)},
                            {"not-yet.pak", test::random_text(kBlock, 5)}};

// A staged file as a pass makes it: reserved at its full size, then its bytes written into it
// except [gap_from, written).
void stage(const fs::path& file, const std::string& content, std::uint64_t written, std::uint64_t gap_from = ~0ull) {
  fs::create_directories(file.parent_path());
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::posix_fallocate(fd, 0, static_cast<off_t>(content.size())), 0);
  const auto write = [&](std::uint64_t from, std::uint64_t to) {
    if (from < to) {
      ASSERT_EQ(::pwrite(fd, content.data() + from, to - from, static_cast<off_t>(from)), static_cast<ssize_t>(to - from));
    }
  };
  write(0, std::min(gap_from, written));
  if (gap_from < written) write(written, content.size());
  ::close(fd);
}

TEST(StagedShare, CountsLoggedFilesWholeAndOthersByWhatTheyHold) {
  test::BuildServer server;
  const pack::ManifestRef ref = server.build("B2", kFiles);
  test::TempDir game;
  EXPECT_FALSE(staged_share(game.path()));

  const fs::path staging = build_staging_dir(game.path(), "B2");
  test::write_file(staging / "manifest.json.zst", std::string(ref.bytes.begin(), ref.bytes.end()));
  const fs::path files = staging / "files";
  stage(files / "done.pak", kFiles.at("done.pak"), 3 * kBlock);
  stage(files / "half.pak", kFiles.at("half.pak"), kBlock);  // a kill mid-file: one block of four written
  stage(files / "reserved.pak", kFiles.at("reserved.pak"), 0);  // made, nothing written yet
  stage(files / "unlogged.pak", kFiles.at("unlogged.pak"), kBlock);  // written, not yet logged
  test::write_file(staging / "done.log", "done.pak\nunlogged");  // a cut last line names nothing
  // An older build's folder whose manifest was written earlier is not the one resumed.
  const fs::path older = build_staging_dir(game.path(), "B1");
  test::write_file(older / "manifest.json.zst", std::string(ref.bytes.begin(), ref.bytes.end()));
  const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(older / "manifest.json.zst", past);

  const auto share = staged_share(game.path());
  ASSERT_TRUE(share);
  EXPECT_EQ(share->build_id, "B2");
  EXPECT_EQ(share->total_files, 4u);
  EXPECT_EQ(share->kept_files, 1u);
  // In the job's measure: the stored sizes of the chunks of the staged files (not-yet.pak stands
  // intact, so its chunks come from the game's files), kept where every byte of a chunk is there.
  // Where the file system cannot tell written from reserved blocks, only the log counts.
  const auto stored_of = [&](const std::string& path, std::uint64_t written) {
    std::uint64_t sum = 0;
    std::uint64_t offset = 0;
    for (const ManifestFile& file : ref.manifest.files) {
      if (file.path != path) continue;
      for (const std::uint32_t c : file.chunks) {
        const ManifestChunk& chunk = ref.manifest.chunks[c];
        if (offset + chunk.size <= written) sum += chunk.stored;
        offset += chunk.size;
      }
    }
    return sum;
  };
  EXPECT_EQ(share->local_total, 0u);
  EXPECT_EQ(share->download_total, stored_of("done.pak", 3 * kBlock) + stored_of("half.pak", 4 * kBlock) +
                                    stored_of("reserved.pak", 2 * kBlock) + stored_of("unlogged.pak", kBlock));
  EXPECT_EQ(share->download_kept, share->by_extents ? stored_of("done.pak", 3 * kBlock) +
                                                          stored_of("half.pak", kBlock) + stored_of("unlogged.pak", kBlock)
                                                    : stored_of("done.pak", 3 * kBlock));
  EXPECT_GT(share->download_kept, 0u);
  EXPECT_LT(share->download_kept, share->download_total);

  // A small chunk not yet written between written ones lies in blocks they wrote, which hold
  // data: it is not kept, or the resumed pass would find less done than was shown.
  if (share->by_extents) {
    std::uint64_t gap_from = 0;
    const ManifestChunk* gap = nullptr;
    for (const ManifestFile& file : ref.manifest.files) {
      if (file.path != "half.pak") continue;
      std::uint64_t offset = 0;
      for (std::size_t k = 0; k < file.chunks.size(); ++k) {
        const ManifestChunk& chunk = ref.manifest.chunks[file.chunks[k]];
        if (gap == nullptr && k > 0 && k + 1 < file.chunks.size() && chunk.size < 4096) {
          gap = &chunk;
          gap_from = offset;
        }
        offset += chunk.size;
      }
    }
    ASSERT_NE(gap, nullptr) << "half.pak has no chunk of under 4 KiB";
    stage(files / "half.pak", kFiles.at("half.pak"), gap_from + gap->size, gap_from);
    const auto gapped = staged_share(game.path());
    ASSERT_TRUE(gapped);
    EXPECT_EQ(gapped->download_kept, stored_of("done.pak", 3 * kBlock) + stored_of("half.pak", 4 * kBlock) -
                                         gap->stored + stored_of("unlogged.pak", kBlock));
  }

  // A manifest that does not read shows nothing.
  test::write_file(staging / "manifest.json.zst", "not zstd");
  fs::last_write_time(staging / "manifest.json.zst", past - std::chrono::hours(1));
  fs::remove_all(older);
  EXPECT_FALSE(staged_share(game.path()));
}

// The update check of every start reads what a download kept: a FIFO or a huge file at done.log
// must neither hold it nor be read to its end.
TEST(StagedShare, ALogThatIsNoRegularFileOrIsHugeIsNotWaitedOn) {
  test::BuildServer server;
  const pack::ManifestRef ref = server.build("B2", kFiles);
  test::TempDir game;
  const fs::path staging = build_staging_dir(game.path(), "B2");
  test::write_file(staging / "manifest.json.zst", std::string(ref.bytes.begin(), ref.bytes.end()));
  stage(staging / "files" / "done.pak", kFiles.at("done.pak"), 3 * kBlock);
  const fs::path log = staging / "done.log";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::uint64_t kept_files;
  };
  const Case cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }, 0},
      {"a file of 64 GiB behind its entry",
       [&] {
         test::write_file(log, "done.pak\n");
         ASSERT_EQ(::truncate(log.c_str(), off_t{64} << 30), 0);
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log);
    c.make();
    auto reading = std::async(std::launch::async, [&] { return staged_share(game.path()); });
    if (reading.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "staged_share is held by done.log";
      (void)::truncate(log.c_str(), 0);
      const int fd = ::open(log.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    const auto share = reading.get();
    ASSERT_TRUE(share);
    EXPECT_EQ(share->kept_files, c.kept_files);
  }
}

}  // namespace
}  // namespace tarvo::core
