#pragma once
// What the shell takes from the build at start-up: the launcher's one application context
// (identity, version, the pages' policy) and the window and tray icon from the embedded
// front-end. Built once on a thread of its own before the application object exists, then
// read-only.

#include <QByteArray>

#include <expected>
#include <string>

#include "tarvo/launcher/app/app_context.hpp"

namespace tarvo::launcher::shell {

struct ShellContext {
  const AppContext* app = nullptr;  // the build's context; lives as long as the process
  QByteArray icon_png;              // the application's mark, as stored in the asset table
};

// Builds the shell's context. Error: what of the build is missing (the icon's asset). Runs on
// the context thread.
std::expected<ShellContext, std::string> build_shell_context();

}  // namespace tarvo::launcher::shell
