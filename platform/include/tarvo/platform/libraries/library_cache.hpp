#pragma once
// The system's cache of libraries (/etc/ld.so.cache, as ldconfig writes it): each library
// name with the files the loader would try for it. Callers: missing_libraries and its fuzz
// target. Any thread.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace tarvo::platform::libraries {

// Library name -> the files listed for it, for every kind of computer the cache lists (the
// caller checks each file's kind). None when the file is missing or not a cache this reader
// knows (the format glibc has written since 2.32, alone or after the old one).
std::optional<std::multimap<std::string, std::string>> read_library_cache(const std::filesystem::path& path);

}  // namespace tarvo::platform::libraries
