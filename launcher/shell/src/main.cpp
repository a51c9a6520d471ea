// TarvoLauncher: the program entry. Everything before the event loop happens here, in order:
// "--version" and "--help" (answered before anything else starts), the quit signals, the value of XDG_DATA_HOME, the configuration, the single running instance, the data folder's lock, the log, the URL schemes, the application
// context on a thread of its own, the application (its pages drawn in software where OpenGL is
// software); the set-up step runs on the loop's first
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
#include "quit_signals.hpp"
#include "schemes.hpp"
#include "shell.hpp"
#include "single_instance.hpp"
#include "software_gl.hpp"
#include "startup_failure.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/launcher/app/app_context.hpp"
#include "tarvo/launcher/app/data_folder_check.hpp"
#include "tarvo/launcher/app/data_folder_lock.hpp"
#include "tarvo/launcher/app/paths.hpp"
#include "tarvo/launcher/app/startup_config.hpp"
#include "tarvo/platform/open_files.hpp"
#include "tarvo/platform/private_files.hpp"
#include "tarvo/platform/threads.hpp"
#include "tarvo/platform/user_dirs.hpp"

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

// The web profile is made with XDG_DATA_HOME pointed into the launcher's data folder for a
// moment, while Qt's and the web engine's threads already read the environment. Changing a
// variable that exists is safe for them (glibc replaces one pointer); adding or removing one
// moves or shifts the list they read. So the variable gets its value here, while this is the
// only thread: the convention's default when it is unset or empty, which every reader (the
// games and the desktop's opener too) takes to mean that same folder. Without a home folder
// it stays empty, which means the same as unset.
void give_data_home_its_value() {
  if (!env_value("XDG_DATA_HOME").value_or("").empty()) return;
  const auto folder = platform::data_home();
  ::setenv("XDG_DATA_HOME", folder ? folder->c_str() : "", 1);
}

// The usage "--help" prints.
constexpr const char* kUsage =
    "Usage: TarvoLauncher [--config FILE] [--minimized]\n"
    "\n"
    "Options:\n"
    "  --config FILE  read the launcher configuration from FILE instead of the built-in one\n"
    "                 (the last --config wins; a --config with nothing after it selects the\n"
    "                 built-in configuration)\n"
    "  --minimized    start without showing the window: in the tray, or minimised on a\n"
    "                 desktop without a tray\n"
    "  --version      print the version and exit\n"
    "  --help         print this help and exit\n"
    "\n"
    "One launcher runs per session (per XDG_RUNTIME_DIR): a second start in the same session\n"
    "brings the running launcher forward and ends with 0, also when it was given another\n"
    "configuration or data folder (it says so on standard error and this start's setup is not\n"
    "used: quit the running launcher first).\n"
    "\n"
    "Environment:\n"
    "  TARVO_LAUNCHER_CONFIG    configuration file, when no --config is given\n"
    "  TARVO_LAUNCHER_DATA_DIR  data folder (settings, logs, web storage) in place of\n"
    "                           $XDG_DATA_HOME/tarvo-launcher (~/.local/share/tarvo-launcher)\n"
    "  QT_QPA_PLATFORM          Qt's platform; unset on Wayland with an X server, xcb is used\n"
    "  QTWEBENGINE_DISABLE_SANDBOX=1  needed when running as root: the web engine's sandbox\n"
    "                           refuses to start as root (run as an ordinary user instead where\n"
    "                           you can)\n"
    "\n"
    "Exit status:\n"
    "  0    the launcher quit (also when asked to by SIGTERM or SIGINT), or handed over to\n"
    "       the launcher running in this session (with another setup too: the start is\n"
    "       refused and says so on standard error), or told why its configuration cannot be\n"
    "       used\n"
    "  1    a launcher is already running but does not answer, or another launcher (of\n"
    "       another session, or a tool) uses the data folder: the start is refused\n"
    "  101  the launcher could not start (no display, no thread, set-up failed)\n";

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  // The program's version in place of a version resource: answered before any configuration,
  // instance claim, log or window exists.
  if (std::ranges::find(args.begin() + (args.empty() ? 0 : 1), args.end(), "--version") != args.end()) {
    std::printf("%s\n", launcher::version_line().c_str());
    end_process(0);
  }
  if (std::ranges::find(args.begin() + (args.empty() ? 0 : 1), args.end(), "--help") != args.end()) {
    std::fputs(kUsage, stdout);
    end_process(0);
  }

  // An install holds many files at once (downloads, staged files waiting for their flush, the
  // web engine's own): the usual desktop limit of 1,024 is too few for some builds. Raised while
  // this is the only thread; the game and every other program started get the limit back.
  const auto open_files = platform::raise_open_file_limit();
  // Likewise what the web engine and Qt make in the data folder without a mode of their own is
  // the player's alone; the game and every other program started get the umask back.
  platform::keep_new_files_private();

  // From here a logout's or a service manager's SIGTERM, or Ctrl+C, quits as the tray's Quit
  // does, also when it comes before the event loop runs (it is answered once the loop runs).
  // Without the pipe the signals keep their default and end the process at once, as before.
  (void)catch_quit_signals();

  give_data_home_its_value();
  const auto config_path = launcher::choose_launcher_config_path(args, env_value("TARVO_LAUNCHER_CONFIG"));
  auto config = launcher::read_launcher_config(config_path);
  if (!config) return report_start_failure(config.error(), argc, argv);

  // A second start hands over before it makes anything.
  const StartSetup setup = start_setup(config_path, env_value("TARVO_LAUNCHER_DATA_DIR"));
  const InstanceClaim claim = claim_single_instance(args, setup);
  if (claim.kind == InstanceClaim::Kind::HandedOver) {
    if (!claim.difference.empty()) {
      std::fprintf(stderr,
                   "Tarvo Launcher is already running with another setup and was brought forward; this start's "
                   "setup is not used: %s. Quit the running launcher to start with this one.\n",
                   claim.difference.c_str());
    }
    end_process(0);
  }
  if (claim.kind == InstanceClaim::Kind::NotResponding) {
    report_start_problem("Tarvo Launcher is already running but not responding.", argc, argv);
    end_process(1);
  }

  // From here until the process ends no other process changes this data folder (a launcher of
  // another session, tarvo-headless): settings are written whole from memory, so a second
  // writer would undo what this one saved. Taken after the hand-over, so a second start still
  // reaches the running launcher, and before the log, the web profile or the settings touch the
  // folder. Other failures are the set-up step's to tell.
  launcher::DataFolderLease data_folder;
  if (const auto paths = launcher::resolve_paths(env_value("TARVO_LAUNCHER_DATA_DIR"))) {
    auto locked = launcher::lock_data_folder(paths->data_dir);
    if (locked) {
      data_folder = std::move(*locked);
    } else if (locked.error().in_use) {
      report_start_problem(locked.error().sentence, argc, argv);
      end_process(1);
    }
    // Before the log, the web profile or the settings use it: a folder another account made
    // first, or can change, would choose what Play runs and where clean-ups delete.
    if (auto own = launcher::check_data_folder(paths->data_dir); !own) {
      report_start_problem(own.error(), argc, argv);
      end_process(1);
    }
  }

  start_log();
  // Once the log can tell it: what the launcher and the game keep there is the player's alone,
  // also in a folder the player made by hand with a wider mode.
  if (data_folder) {
    if (const auto paths = launcher::resolve_paths(env_value("TARVO_LAUNCHER_DATA_DIR"))) {
      launcher::close_data_folder(paths->data_dir);
    }
  }
  if (!open_files) {
    core::log::warn("tarvo_launcher", "could not raise the limit on open files: {}", open_files.error().text());
  }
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
  // Qt keeps compiled shaders only in the user's cache folder, which it offers no way to move;
  // the launcher writes nothing outside its data folder, and the web engine keeps a shader
  // cache of its own in the profile.
  QCoreApplication::setAttribute(Qt::AA_DisableShaderDiskCache);
  keep_chromium_flags_variable();
  QApplication app(argc, argv);
  draw_web_in_software_if_gl_is();
  QApplication::setApplicationName(QString::fromStdString(product_name));
  QApplication::setApplicationVersion(QString::fromUtf8(context->app->version));
  // Every quit is explicit: the tray and hidden windows must not keep or end the loop by
  // themselves.
  QApplication::setQuitOnLastWindowClosed(false);

  Shell shell(std::move(*context), std::move(*config), args, claim, setup);
  const QuitSignals quit_signals(
      [&shell](const char* name) {
        core::log::info("tarvo_launcher", "{}: quitting as asked", name);
        shell.request_exit(0);
      },
      nullptr);
  QTimer::singleShot(0, &shell, [&shell] {
    if (auto done = shell.setup(); !done) {
      std::fprintf(stderr, "Failed to setup app: %s\n", done.error().c_str());
      end_process(101);
    }
  });
  const int code = QApplication::exec();
  shell.tear_down_web();
  if (const std::string failed = shell.restart_pending(); !failed.empty()) {
    std::fprintf(stderr, "%s could not start its update: %s\n", product_name.c_str(), failed.c_str());
    end_process(101);
  }
  end_process(code);
}
