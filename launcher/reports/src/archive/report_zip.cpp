#include "report_zip.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <zip.h>

#include <cerrno>
#include <algorithm>
#include <optional>

#include "tarvo/core/error.hpp"
#include "tarvo/platform/os_error.hpp"
#include "tarvo/platform/unique_fd.hpp"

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
// Desktop: only the player may read them. The archive is written under a temporary name of its
// own beside its place (made by mkostemp: mode 0600, a new file, never through a link), which
// libzip's own temporary file copies the mode of, and takes the archive's name only when whole:
// a write that fails at any step leaves neither an empty nor a partial archive.
std::expected<std::string, std::string> make_temporary(const std::filesystem::path& archive) {
  // What stands at the name is replaced by a rename, which follows no link; still, a link or
  // anything but a plain file there is no archive of ours to replace.
  struct stat st {};
  if (::lstat(archive.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return std::unexpected("not a plain file");
  const std::filesystem::path folder = archive.has_parent_path() ? archive.parent_path() : ".";
  std::string temporary = (folder / ".tarvo-report-zip-XXXXXX").native();
  platform::UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd.ok()) return std::unexpected(platform::OsError::last().text());
  return temporary;
}

}  // namespace

namespace {

// Writes the archive with "report.json" first and then what `add_rest` adds.
template <typename AddRest>
std::expected<void, std::string> write_zip(const std::filesystem::path& archive, std::string_view report_json,
                                           AddRest add_rest) {
  auto temporary = make_temporary(archive);
  if (!temporary) return std::unexpected(write_error(archive, temporary.error()));
  const auto failed = [&](std::string text) {
    (void)::unlink(temporary->c_str());
    return std::unexpected(std::move(text));
  };
  int open_error = 0;
  zip_t* zip = zip_open(temporary->c_str(), ZIP_CREATE | ZIP_TRUNCATE, &open_error);
  if (zip == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, open_error);
    std::string text = write_error(archive, zip_error_strerror(&error));
    zip_error_fini(&error);
    return failed(std::move(text));
  }
  const auto fail = [&] {
    std::string text = write_error(archive, zip_strerror(zip));
    zip_discard(zip);
    return failed(std::move(text));
  };
  if (!add_member(zip, "report.json", report_json)) return fail();
  if (!add_rest(zip)) return fail();
  // The members are compressed and written here.
  if (zip_close(zip) != 0) return fail();
  if (::rename(temporary->c_str(), archive.c_str()) != 0) {
    return failed(write_error(archive, platform::OsError::last().text()));
  }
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
