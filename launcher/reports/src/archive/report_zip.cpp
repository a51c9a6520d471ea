#include "report_zip.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "tarvo/core/error.hpp"
#include "tarvo/platform/os_error.hpp"
#include "tarvo/platform/system.hpp"
#include "tarvo/platform/unique_fd.hpp"
#include "temporary_files.hpp"

namespace tarvo::launcher {

namespace {

// DOS date 1980-01-01 (year 0 from 1980, month 1, day 1) at 00:00:00.
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint16_t kDosTime = 0;
constexpr zip_uint32_t kUnixPlainFile0644 = 0100644u << 16;
constexpr zip_int32_t kDeflateLevel = 6;

std::string write_error(const std::filesystem::path& archive, std::string_view what) {
  return fmt::format("Can't write {}: {}", core::path_display(archive), what);
}

// The member settings on the member at `index`.
bool set_member(zip_t* zip, zip_int64_t index) {
  if (index < 0) return false;
  const auto at = static_cast<zip_uint64_t>(index);
  return zip_set_file_compression(zip, at, ZIP_CM_DEFLATE, kDeflateLevel) == 0 &&
         zip_file_set_dostime(zip, at, kDosTime, kDosDate, 0) == 0 &&
         zip_file_set_external_attributes(zip, at, 0, ZIP_OPSYS_UNIX, kUnixPlainFile0644) == 0;
}

bool add_source(zip_t* zip, std::string_view name, zip_source_t* source) {
  if (source == nullptr) return false;
  const std::string owned_name(name);
  const zip_int64_t index = zip_file_add(zip, owned_name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) zip_source_free(source);
  return set_member(zip, index);
}

// Adds one member from memory that stays alive until the archive is closed.
bool add_member(zip_t* zip, std::string_view name, std::string_view data) {
  return add_source(zip, name, zip_source_buffer(zip, data.data(), data.size(), 0));
}

// Reads one member's bytes from the spool's file while the archive is closed, a buffer of the
// writer's at a time: nothing of it is held in memory.
struct SpoolSlice {
  int fd = -1;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t at = 0;
  zip_error_t error{};
};

zip_int64_t read_slice(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* slice = static_cast<SpoolSlice*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      slice->at = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const std::uint64_t want = std::min<std::uint64_t>(length, slice->size - slice->at);
      std::uint64_t got = 0;
      while (got < want) {
        const ssize_t n = ::pread(slice->fd, static_cast<char*>(data) + got, want - got,
                                  static_cast<off_t>(slice->offset + slice->at + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          zip_error_set(&slice->error, ZIP_ER_READ, n < 0 ? errno : EIO);
          return -1;
        }
        got += static_cast<std::uint64_t>(n);
      }
      slice->at += got;
      return static_cast<zip_int64_t>(got);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &slice->error);
      if (st == nullptr) return -1;
      zip_stat_init(st);
      st->size = slice->size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&slice->error, data, length);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&slice->error);
      delete slice;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_READABLE;
    default:
      zip_error_set(&slice->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

bool add_spooled(zip_t* zip, int fd, const SpooledEntry& entry) {
  auto* slice = new SpoolSlice{fd, entry.offset, entry.size, 0, {}};
  zip_error_init(&slice->error);
  zip_source_t* source = zip_source_function(zip, read_slice, slice);
  if (source == nullptr) {
    zip_error_fini(&slice->error);
    delete slice;
    return false;
  }
  return add_source(zip, entry.name, source);
}

// Archives hold logs, the description and the contact address, and may be written to the
// Desktop: only the player may read them. The archive is written into a file of no name (mode
// 0600) in its folder and takes its name only when whole, so neither a failed write nor one
// killed part-way leaves an empty or partial archive. Where the file system has no unnamed
// files, a file of a name of its own (mkostemp: 0600, new, never through a link) stands in, and
// is removed when the write fails; one a killed write leaves, a later report removes
// (remove_killed_report_files).
class ArchiveFile {
 public:
  static std::expected<ArchiveFile, std::string> create(const std::filesystem::path& archive) {
    // What stands at the name is replaced by a rename, which follows no link; still, a link or
    // anything but a plain file there is no archive of ours to replace.
    struct stat st {};
    if (::lstat(archive.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return std::unexpected("not a plain file");
    const std::filesystem::path folder = archive.has_parent_path() ? archive.parent_path() : ".";
    platform::UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    std::string named;
    if (!fd.ok()) {
      named = temporary_pattern(folder);
      fd.reset(::mkostemp(named.data(), O_CLOEXEC));
      if (!fd.ok()) return std::unexpected(platform::OsError::last().text());
    }
    if (::fchmod(fd.get(), 0600) != 0) {
      std::string text = platform::OsError::last().text();
      if (!named.empty()) (void)::unlink(named.c_str());
      return std::unexpected(std::move(text));
    }
    return ArchiveFile(archive, folder, std::move(fd), std::move(named));
  }

  ArchiveFile(ArchiveFile&& other) noexcept
      : archive_(std::move(other.archive_)),
        folder_(std::move(other.folder_)),
        fd_(std::move(other.fd_)),
        named_(std::exchange(other.named_, {})),
        error_(other.error_) {}
  ArchiveFile& operator=(ArchiveFile&&) = delete;
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;
  ~ArchiveFile() {
    if (!named_.empty()) (void)::unlink(named_.c_str());
  }

  // The source libzip writes the archive through: it starts empty and is never read back.
  zip_source_t* source(zip_error_t* error) { return zip_source_function_create(&ArchiveFile::command, this, error); }

  // Gives the whole archive its name, replacing what was there. The error is the system's text.
  std::expected<void, std::string> name() {
    if (named_.empty()) {
      // A name of its own first, then the rename. The link takes only a name no entry holds, so
      // no name is reserved beforehand (a reserved file that could not be removed again would
      // stay beside the archive).
      const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
      for (int attempt = 0; attempt < kLinkAttempts && named_.empty(); ++attempt) {
        auto fresh = fresh_name(folder_);
        if (!fresh) return std::unexpected(std::move(fresh.error()));
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, fresh->c_str(), AT_SYMLINK_FOLLOW) == 0) {
          named_ = std::move(*fresh);
        } else if (errno != EEXIST) {
          return std::unexpected(platform::OsError::last().text());
        }
      }
      if (named_.empty()) return std::unexpected(platform::OsError::from_errno(EEXIST).text());
    }
    if (::rename(named_.c_str(), archive_.c_str()) != 0) return std::unexpected(platform::OsError::last().text());
    named_.clear();
    return {};
  }

 private:
  ArchiveFile(std::filesystem::path archive, std::filesystem::path folder, platform::UniqueFd fd, std::string named)
      : archive_(std::move(archive)), folder_(std::move(folder)), fd_(std::move(fd)), named_(std::move(named)) {
    zip_error_init(&error_);
  }

  // How often a name is drawn again when some entry of the folder already holds it.
  static constexpr int kLinkAttempts = 3;

  static std::string temporary_pattern(const std::filesystem::path& folder) {
    return (folder / (std::string(kArchiveFilePrefix) + std::string(kTemporaryLetters, 'X'))).native();
  }

  // A temporary file's name in `folder` of the shape mkostemp gives, its letters and digits
  // drawn from the system's random source.
  static std::expected<std::string, std::string> fresh_name(const std::filesystem::path& folder) {
    static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::array<std::byte, kTemporaryLetters> random{};
    if (auto filled = platform::fill_random(random); !filled) return std::unexpected(filled.error().text());
    std::string name(kArchiveFilePrefix);
    for (const std::byte b : random) name += kLetters[std::to_integer<std::size_t>(b) % kLetters.size()];
    return (folder / name).native();
  }

  zip_int64_t failed(int zip_code, int system_code) {
    zip_error_set(&error_, zip_code, system_code);
    return -1;
  }

  static zip_int64_t command(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* file = static_cast<ArchiveFile*>(state);
    switch (command) {
      case ZIP_SOURCE_STAT:
        // A new archive: nothing to read from before the write.
        return file->failed(ZIP_ER_READ, ENOENT);
      case ZIP_SOURCE_BEGIN_WRITE:
      case ZIP_SOURCE_ROLLBACK_WRITE:
        file->at_ = 0;
        file->end_ = 0;
        return ::ftruncate(file->fd_.get(), 0) == 0 ? 0 : file->failed(ZIP_ER_WRITE, errno);
      case ZIP_SOURCE_WRITE: {
        std::uint64_t done = 0;
        while (done < length) {
          const ssize_t n = ::pwrite(file->fd_.get(), static_cast<const char*>(data) + done, length - done,
                                     static_cast<off_t>(file->at_ + done));
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) return file->failed(ZIP_ER_WRITE, n < 0 ? errno : ENOSPC);
          done += static_cast<std::uint64_t>(n);
        }
        file->at_ += done;
        file->end_ = std::max(file->end_, file->at_);
        return static_cast<zip_int64_t>(done);
      }
      case ZIP_SOURCE_SEEK_WRITE: {
        const zip_int64_t at = zip_source_seek_compute_offset(file->at_, file->end_, data, length, &file->error_);
        if (at < 0) return -1;
        file->at_ = static_cast<std::uint64_t>(at);
        return 0;
      }
      case ZIP_SOURCE_TELL_WRITE:
        return static_cast<zip_int64_t>(file->at_);
      case ZIP_SOURCE_COMMIT_WRITE:
      case ZIP_SOURCE_REMOVE:
      case ZIP_SOURCE_FREE:
        return 0;
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&file->error_, data, length);
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE,
                                              ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE,
                                              ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
      default:
        // Reading: the archive is new, and nothing of it is read back.
        return file->failed(ZIP_ER_OPNOTSUPP, 0);
    }
  }

  std::filesystem::path archive_;
  std::filesystem::path folder_;
  platform::UniqueFd fd_;
  std::string named_;  // the file's name while it has one that is not the archive's
  zip_error_t error_{};
  std::uint64_t at_ = 0;
  std::uint64_t end_ = 0;
};

}  // namespace

namespace {

// Writes the archive with "report.json" first and then what `add_rest` adds.
template <typename AddRest>
std::expected<void, std::string> write_zip(const std::filesystem::path& archive, std::string_view report_json,
                                           AddRest add_rest) {
  auto file = ArchiveFile::create(archive);
  if (!file) return std::unexpected(write_error(archive, file.error()));
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = file->source(&error);
  zip_t* zip = source == nullptr ? nullptr : zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (zip == nullptr) {
    if (source != nullptr) zip_source_free(source);
    std::string text = write_error(archive, zip_error_strerror(&error));
    zip_error_fini(&error);
    return std::unexpected(std::move(text));
  }
  zip_error_fini(&error);
  const auto fail = [&] {
    std::string text = write_error(archive, zip_strerror(zip));
    zip_discard(zip);
    return std::unexpected(std::move(text));
  };
  if (!add_member(zip, "report.json", report_json)) return fail();
  if (!add_rest(zip)) return fail();
  // The members are compressed and written here.
  if (zip_close(zip) != 0) return fail();
  if (auto named = file->name(); !named) return std::unexpected(write_error(archive, named.error()));
  return {};
}

bool add_members(zip_t* zip, const std::vector<ReportEntry>& members) {
  return std::all_of(members.begin(), members.end(),
                     [&](const ReportEntry& member) { return add_member(zip, member.name, member.data); });
}

}  // namespace

std::expected<std::size_t, std::string> build_report_zip(const std::filesystem::path& archive,
                                                         std::string_view report_json,
                                                         const std::vector<ReportEntry>& entries,
                                                         const std::vector<ReportEntry>& dumps) {
  auto written = write_zip(archive, report_json,
                           [&](zip_t* zip) { return add_members(zip, entries) && add_members(zip, dumps); });
  if (!written) return std::unexpected(written.error());
  return 1 + entries.size() + dumps.size();
}

std::expected<std::size_t, std::string> build_report_zip(const std::filesystem::path& archive,
                                                         std::string_view report_json, const ReportSpool& entries,
                                                         const std::vector<ReportEntry>& dumps) {
  auto written = write_zip(archive, report_json, [&](zip_t* zip) {
    for (const SpooledEntry& entry : entries.entries()) {
      if (!add_spooled(zip, entries.fd(), entry)) return false;
    }
    return add_members(zip, dumps);
  });
  if (!written) return std::unexpected(written.error());
  return 1 + entries.entries().size() + dumps.size();
}

}  // namespace tarvo::launcher
