// Replacing one of the launcher's record files, never with one its reader would refuse.
#include <string>

#include "tarvo/core/fsutil.hpp"

namespace tarvo::core {

Result<void> write_record_replace(const std::filesystem::path& target, std::string_view text, std::uint64_t limit,
                                  FileAccess access) {
  if (text.size() > limit) {
    // A record that grew past what is read back would be refused at the next start: keeping
    // the old one loses only this change.
    return std::unexpected(CoreError::io(
        io_op::write, target,
        platform::OsError::without_code("larger than " + std::to_string(limit) + " bytes, the most it is read back with")));
  }
  return write_file_replace(target, text, access);
}

}  // namespace tarvo::core
