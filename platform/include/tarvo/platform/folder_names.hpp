#pragma once
// The names in a folder already open, for the walks that judge a folder from its descriptor
// without naming it again by path. Any thread; the descriptor is the caller's and stays open.

#include <optional>
#include <string>
#include <vector>

namespace tarvo::platform {

// The names in the folder open (for reading) at `folder`, sorted, without "." and "..";
// nullopt when it cannot be listed, or its listing fails part way, with errno saying why.
std::optional<std::vector<std::string>> names_in_folder(int folder);

}  // namespace tarvo::platform
