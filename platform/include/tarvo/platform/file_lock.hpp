#pragma once
// Whether a file is held by a lock, of this process or another.

#include <filesystem>
#include <string_view>

namespace tarvo::platform {

// True while any process, this one included, holds a lock (POSIX record lock, open file
// description lock or flock) on `file`, as the kernel's lock table shows it; waiting locks do
// not count. Read from the table rather than asked through a descriptor: closing a descriptor
// of the file would drop this process's own POSIX locks on it. A file that is missing is not
// locked. Nothing is opened but the table. Any thread.
bool is_locked(const std::filesystem::path& file);

// Whether the text of the kernel's lock table (/proc/locks) has a held lock on `place`
// ("MAJOR:MINOR:INODE", the device numbers in hexadecimal, as the table writes it). Pure; any
// thread.
bool lock_table_names(std::string_view table, std::string_view place);

}  // namespace tarvo::platform
