/*
 * Builds the launcher's description of itself once, from fixed values, and hands it out by
 * reference; version_line joins its product name and version with one space.
 */
#include "tarvo/launcher/app/app_context.hpp"

#include "app_context_values.hpp"

namespace tarvo::launcher {

const AppContext& app_context() {
  // A function-local static: built on the first call, with thread-safe initialisation, then shared
  // by every later call.
  static const AppContext context{
      .product_name = kProductName,
      .executable_name = kExecutableName,
      .version = generated::kVersion,
      .identifier = kIdentifier,
      .package_name = kPackageName,
      .authors = {},
      .content_security_policy = generated::kContentSecurityPolicy,
      .main_window_label = "main",
      .pet_window_label = "pet",
  };
  return context;
}

std::string version_line() {
  const AppContext& c = app_context();
  return std::string(c.product_name) + " " + std::string(c.version);
}

}  // namespace tarvo::launcher
