#pragma once
// The new program file while it downloads: a private temporary file next to the program it will
// replace, so the package never sits in memory and the final rename stays on one file system.
// The install's thread owns it from start to end.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher {

class StagedProgram {
 public:
  // Makes the temporary file ".<program's name>.update-XXXXXX" in `program`'s folder: a new
  // file (O_EXCL, never through a link), mode 0600, under an exclusive lock (flock) until this
  // object goes. First removes the files of that name that earlier downloads left when they were
  // killed: plain files of this user whose lock can be taken. Failure: the system's text
  // ("Permission denied (os error 13)").
  static std::expected<StagedProgram, std::string> begin(const std::filesystem::path& program);

  StagedProgram(StagedProgram&& other) noexcept;
  StagedProgram& operator=(StagedProgram&&) = delete;
  StagedProgram(const StagedProgram&) = delete;
  StagedProgram& operator=(const StagedProgram&) = delete;
  // Removes the temporary file unless it was put in place.
  ~StagedProgram();

  // Appends `bytes`. Failure: the system's text (a full disk).
  std::expected<void, std::string> append(std::string_view bytes);
  // The open file, for reading it back; -1 after put_in_place.
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return temporary_; }

  // Flushes the file, makes it 0755 and renames it over the program, then flushes the folder so
  // the rename is on disk: the path holds either the whole old program or the whole new one.
  // On failure the old program stays, the temporary file is removed and the text is the
  // system's.
  std::expected<void, std::string> put_in_place();

 private:
  StagedProgram(std::filesystem::path program, std::filesystem::path temporary, int fd, platform::UniqueFd lock);
  void discard();

  std::filesystem::path program_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  bool placed_ = false;
  // A second descriptor of the temporary file that holds its exclusive lock (none where the
  // file system has no such locks).
  platform::UniqueFd lock_;
};

}  // namespace tarvo::launcher
