#pragma once
// A quick download estimate for a change of build, from the two manifests alone: the disk is
// not looked at, the installed build's files are assumed intact and its chunks at hand.
// Planning (planner.hpp) gives the exact figure.

#include <cstdint>

#include "tarvo/core/manifest.hpp"

namespace tarvo::core {

struct UpdateEstimate {
  std::uint64_t download_bytes = 0;  // stored bytes of the target's chunks the installed build lacks
  std::uint64_t total_size = 0;      // the target's totalSize
  std::uint64_t changed_files = 0;   // target files that are new or hold other content
  friend bool operator==(const UpdateEstimate&, const UpdateEstimate&) = default;
};

// Called by the launcher's update check and build switcher on whatever thread they run;
// cannot fail, touches nothing. Paths are matched ignoring case; sizes are not compared.
UpdateEstimate estimate_update(const Manifest* installed, const Manifest& target);

}  // namespace tarvo::core
