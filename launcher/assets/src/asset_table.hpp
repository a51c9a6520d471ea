#pragma once
// The generated table's shape, shared by the generated source and the provider around it.

#include <cstddef>
#include <span>
#include <string_view>

namespace tarvo::launcher::assets::generated {

struct StoredEntry {
  std::string_view key;                     // "/index.html", "/assets/…"
  std::span<const unsigned char> body;      // one Brotli stream
  std::size_t size;                         // bytes once decompressed
};

// In ascending key order (byte order), for binary search.
extern const StoredEntry kEntries[];
extern const std::size_t kEntryCount;
extern const std::string_view kAppIconKey;

}  // namespace tarvo::launcher::assets::generated
