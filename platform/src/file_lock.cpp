#include "tarvo/platform/file_lock.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace tarvo::platform {

bool lock_table_names(std::string_view table, std::string_view place) {
  std::istringstream lines{std::string(table)};
  std::string line;
  while (std::getline(lines, line)) {
    // "N: KIND MODE ACCESS PID DEV:INODE START END"; a waiter's line has "->" after the number.
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, found;
    fields >> number >> kind;
    if (kind == "->") continue;
    fields >> mode >> access >> pid >> found;
    if (found == place) return true;
  }
  return false;
}

bool is_locked(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  // The table names a file as "MAJOR:MINOR:INODE", the device numbers in hexadecimal.
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::ifstream table("/proc/locks");
  std::ostringstream text;
  text << table.rdbuf();
  return lock_table_names(text.str(), wanted);
}

}  // namespace tarvo::platform
