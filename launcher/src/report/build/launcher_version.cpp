// Kept apart from the launcher core's headers, whose product name clashes with the identity's.
#include <string>

#include "tarvo/launcher/app_context.hpp"

namespace tarvo::launcher {

std::string report_launcher_version() { return std::string(app_context().version); }

}  // namespace tarvo::launcher
