#include "report_zip.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <zip.h>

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

// Adds one member from memory that stays alive until the archive is closed.
bool add_member(zip_t* zip, std::string_view name, std::string_view data) {
  zip_source_t* source = zip_source_buffer(zip, data.data(), data.size(), 0);
  if (source == nullptr) return false;
  const std::string owned_name(name);
  const zip_int64_t index = zip_file_add(zip, owned_name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    return false;
  }
  const auto at = static_cast<zip_uint64_t>(index);
  return zip_set_file_compression(zip, at, ZIP_CM_DEFLATE, kDeflateLevel) == 0 &&
         zip_file_set_dostime(zip, at, kDosTime, kDosDate, 0) == 0 &&
         zip_file_set_external_attributes(zip, at, 0, ZIP_OPSYS_UNIX, kUnixPlainFile0644) == 0;
}

// Archives hold logs, the description and the contact address, and may be written to the
// Desktop: only the player may read them. libzip writes a temporary sibling with the mode of
// the file it replaces and renames it over that file, so the file is made owner-only first
// (narrowed when it was already there) and the archive never exists with a wider mode.
std::optional<std::string> prepare_owner_only(const std::filesystem::path& archive) {
  // Not through a link; and a pipe at that name must not hold the report up.
  platform::UniqueFd fd(::open(archive.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd.ok()) return platform::OsError::last().text();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return platform::OsError::last().text();
  if (!S_ISREG(st.st_mode)) return std::string("not a plain file");
  if (::fchmod(fd.get(), 0600) != 0) return platform::OsError::last().text();
  return std::nullopt;
}

}  // namespace

std::expected<std::size_t, std::string> build_report_zip(const std::filesystem::path& archive,
                                                         std::string_view report_json,
                                                         const std::vector<ReportEntry>& entries,
                                                         const std::vector<ReportEntry>& dumps) {
  if (auto failure = prepare_owner_only(archive)) return std::unexpected(write_error(archive, *failure));
  int open_error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &open_error);
  if (zip == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, open_error);
    std::string text = write_error(archive, zip_error_strerror(&error));
    zip_error_fini(&error);
    return std::unexpected(std::move(text));
  }
  const auto fail = [&] {
    std::string text = write_error(archive, zip_strerror(zip));
    zip_discard(zip);
    return std::unexpected(std::move(text));
  };
  if (!add_member(zip, "report.json", report_json)) return fail();
  for (const ReportEntry& entry : entries) {
    if (!add_member(zip, entry.name, entry.data)) return fail();
  }
  for (const ReportEntry& dump : dumps) {
    if (!add_member(zip, dump.name, dump.data)) return fail();
  }
  // The members are compressed and written here.
  if (zip_close(zip) != 0) return fail();
  return 1 + entries.size() + dumps.size();
}

}  // namespace tarvo::launcher
