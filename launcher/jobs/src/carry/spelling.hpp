#pragma once
// Spellings on drives that fold letter case, for the carry. Any thread.

#include <string>

namespace tarvo::launcher::carry {

// Whether the open folder `dir` holds an entry spelled exactly `name`: a drive that folds letter
// case (exFAT) finds `saves2` under the name `Saves2`, and the two are different entries of the
// player's.
bool spelled_so(int dir, const std::string& name);

}  // namespace tarvo::launcher::carry
