// TarvoLauncher: the program entry. Everything before the event loop happens here, in order:
// "--version" (answered before anything else starts), the configuration, the single running instance, the log, the URL schemes, the application
// context on a thread of its own, the application; the set-up step runs on the loop's first
// turn.
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app_context.hpp"
#include "schemes.hpp"
#include "shell.hpp"
#include "single_instance.hpp"
#include "startup_failure.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/launcher/app_context.hpp"
#include "tarvo/launcher/paths.hpp"
#include "tarvo/launcher/startup_config.hpp"
#include "tarvo/platform/threads.hpp"

namespace {

using namespace tarvo;
using namespace tarvo::launcher::shell;

constexpr std::size_t kContextStack = 8'388'608;

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Ends the process at once: threads the launcher leaves running must not meet static
// destructors.
[[noreturn]] void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

// Log lines go to launcher.log in the logs folder and to standard output. Without a place for
// the file the launcher still runs, logging to standard output only.
void start_log() {
  std::vector<core::log::Sink> sinks;
  if (const auto paths = launcher::resolve_paths(env_value("TARVO_LAUNCHER_DATA_DIR"))) {
    if (auto file = launcher::launcher_log_sink(paths->logs_dir)) sinks.push_back(std::move(*file));
  }
  sinks.push_back(launcher::stdout_log_sink());
  core::log::set_sinks(std::move(sinks));
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  // The program's version in place of a version resource: answered before any configuration,
  // instance claim, log or window exists.
  if (std::ranges::find(args.begin() + (args.empty() ? 0 : 1), args.end(), "--version") != args.end()) {
    std::printf("%s\n", launcher::version_line().c_str());
    end_process(0);
  }

  auto config = launcher::load_launcher_config(args, env_value("TARVO_LAUNCHER_CONFIG"));
  if (!config) return report_start_failure(config.error(), argc, argv);

  // A second start hands over before it makes anything.
  const InstanceClaim claim = claim_single_instance(args);
  if (claim.kind == InstanceClaim::Kind::HandedOver) end_process(0);

  start_log();
  // Dialogs are opened without a nested event loop; the self-update and the start-at-login
  // entry need nothing at this point (the entry already starts the launcher "--minimized").
  register_schemes();

  std::optional<ShellContext> context;
  std::string context_error;
  const auto ran = platform::run_with_stack(kContextStack, "tarvo-context", [&] {
    auto built = build_shell_context();
    if (built) {
      context = std::move(*built);
    } else {
      context_error = built.error();
    }
  });
  if (!ran) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", ran.error().text().c_str());
    end_process(101);
  }
  if (!context) {
    std::fprintf(stderr, "the generated context failed during creation: %s\n", context_error.c_str());
    end_process(101);
  }

  const std::string product_name(context->app->product_name);
  // Qt would abort without a display; say why instead.
  if (env_value("QT_QPA_PLATFORM").value_or("").empty() && !display_available()) {
    std::fprintf(stderr, "error while building %s: no display to show the launcher on\n", product_name.c_str());
    end_process(101);
  }
  // The pet window is placed and the cursor read through X11: on a Wayland session with an X
  // server at hand, Qt's X11 platform is used unless the platform was chosen.
  if (env_value("QT_QPA_PLATFORM").value_or("").empty() && !env_value("DISPLAY").value_or("").empty() &&
      (!env_value("WAYLAND_DISPLAY").value_or("").empty() || env_value("XDG_SESSION_TYPE") == "wayland")) {
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  }
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromStdString(product_name));
  QApplication::setApplicationVersion(QString::fromUtf8(context->app->version));
  // Every quit is explicit: the tray and hidden windows must not keep or end the loop by
  // themselves.
  QApplication::setQuitOnLastWindowClosed(false);

  Shell shell(std::move(*context), std::move(*config), args, claim);
  QTimer::singleShot(0, &shell, [&shell] {
    if (auto done = shell.setup(); !done) {
      std::fprintf(stderr, "Failed to setup app: %s\n", done.error().c_str());
      end_process(101);
    }
  });
  const int code = QApplication::exec();
  shell.tear_down_web();
  end_process(code);
}
