// A drive nobody may write (read_only_for_everyone): its entries may show open to everyone
// without anyone able to change them. Asked through open_to_others_answer by Play's judgement,
// the jobs and the folder check, once per drive and pass with a memo; any thread, asks the drive.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "account_parts.hpp"

namespace tarvo::platform {

bool read_only_for_everyone(int folder, const struct stat& st, ShutOutMemo* memo, const struct stat* folder_seen) {
  struct stat held {};
  if (folder_seen != nullptr) {
    held = *folder_seen;
  } else if (::fstat(folder, &held) != 0) {
    return false;
  }
  if (held.st_dev != st.st_dev) return false;
  // A drive behind FUSE answers each question through its daemon: once per pass is enough.
  if (memo != nullptr) {
    if (const auto known = memo->find_read_only(st.st_dev)) return *known;
  }
  // A mount's own read-only flag (a read-only bind mount) keeps nobody from writing through
  // another mount of the drive: only a drive read-only itself, or at every place it is mounted,
  // is one nobody can write.
  struct statvfs drive {};
  bool read_only = ::fstatvfs(folder, &drive) == 0 && (drive.f_flag & ST_RDONLY) != 0;
  if (read_only) {
    const DriveMounts mounts = drive_mounts(st.st_dev);
    read_only = mounts.drive_read_only || mounts.every_place_read_only;
  }
  if (memo != nullptr) memo->keep_read_only(st.st_dev, read_only);
  return read_only;
}

}  // namespace tarvo::platform
