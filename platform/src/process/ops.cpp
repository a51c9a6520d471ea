#include "tarvo/platform/process.hpp"

namespace tarvo::platform {

std::expected<std::vector<ProcessImage>, OsError> LinuxProcessOps::processes() { return list_processes(); }

std::optional<FileId> LinuxProcessOps::image_file(ProcessId pid) { return process_image_file(pid); }

ProcessOps& ProcessOps::system() {
  // Never destroyed: threads that outlive main may still use it.
  static LinuxProcessOps* const ops = new LinuxProcessOps();
  return *ops;
}

}  // namespace tarvo::platform
