#include "shell.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <QSystemTrayIcon>

#include "desktop_watch.hpp"
#include "pet_window.hpp"
#include "schemes.hpp"
#include <memory>
#include <system_error>
#include <thread>

#include "tarvo/core/log.hpp"
#include "tarvo/launcher/desktop_entries/desktop.hpp"
#include "tarvo/launcher/views/game_view.hpp"
#include "tarvo/launcher/jobs/jobs.hpp"
#include "tarvo/launcher/play/play.hpp"
#include "tarvo/launcher/self_update/self_update.hpp"
#include "tarvo/launcher/views/publish.hpp"
#include "tarvo/launcher/update_check/update_check.hpp"
#include "tarvo/launcher/tray/visibility.hpp"
#include "tarvo/platform/file_lock.hpp"
#include "tarvo/platform/os_error.hpp"
#include "tarvo/platform/private_dir.hpp"
#include "tarvo/platform/threads.hpp"
#include "tray.hpp"
#include "ui_thread.hpp"

namespace tarvo::launcher::shell {

namespace {

constexpr int kMainWidth = 1280;
constexpr int kMainHeight = 720;
constexpr int kMainMinWidth = 1024;
constexpr int kMainMinHeight = 640;
// The release channel the launcher's own builds come from, named in the start line.
constexpr const char* kReleaseChannel = "live";

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// TARVO_LAUNCHER_DATA_DIR as the desktop entries must repeat it: absolute, since they start
// the launcher from another working folder.
std::optional<std::filesystem::path> data_dir_variable() {
  const auto value = env_value("TARVO_LAUNCHER_DATA_DIR");
  if (!value || value->empty()) return std::nullopt;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(*value, error);
  return error ? std::filesystem::path(*value) : absolute.lexically_normal();
}

// How long the end of the process waits for the web storage to close; a stuck engine must not
// keep the launcher from ending.
constexpr qint64 kStorageCloseLimitMs = 3000;

// Runs the event loop for `ms` milliseconds (0: one turn), including the deletions objects
// asked for with deleteLater.
void turn_event_loop(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

QIcon app_icon(const ShellContext& context) {
  QPixmap pixmap;
  pixmap.loadFromData(context.icon_png, "PNG");
  return QIcon(pixmap);
}

// A thread the launcher cannot do without: when the system refuses it, the process ends.
void spawn_or_end(std::string name, std::function<void()> body) {
  auto thread = platform::start_named_thread(std::move(name), std::move(body));
  if (!thread) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", thread.error().text().c_str());
    std::fflush(stderr);
    ::_exit(101);
  }
  thread->detach();
}

// The launcher's web profile. The web engine writes the profile's first preferences while it
// makes it, to a folder under the user's data folder (XDG_DATA_HOME) that no setting can name
// before; the variable points into `folder` for that moment only, so nothing lands outside the
// launcher's data folder. The profile is then given its real storage path. Set-up step, UI
// thread, before the launcher's own threads start (the games and the desktop's opener must see
// the player's variable). Other threads run meanwhile and read the environment: Qt's X
// connection thread, and the web engine's own, which making the first profile starts. main()
// gave the variable a value before any thread existed, so both changes here replace the
// value of an existing entry: glibc swaps one pointer and keeps the old string, and the list
// of variables is neither moved nor shifted under a reader. qputenv also holds Qt's
// environment lock against Qt's own readers.
QWebEngineProfile* new_profile_in(const std::filesystem::path& folder) {
  const QByteArray saved = qgetenv("XDG_DATA_HOME");
  qputenv("XDG_DATA_HOME", QByteArray(folder.c_str()));
  auto* profile = new QWebEngineProfile(QStringLiteral("tarvo-launcher"));
  qputenv("XDG_DATA_HOME", saved);
  return profile;
}

std::vector<TrayItem> tray_items(const TrayMenu& menu) {
  std::vector<TrayItem> items;
  for (const TrayMenuItem& entry : menu) items.push_back({entry.id, entry.text, entry.enabled, entry.separator});
  return items;
}

}  // namespace

Shell::Shell(ShellContext context, LauncherConfig config, std::vector<std::string> args, const InstanceClaim& claim,
             const StartSetup& setup)
    : context_(std::move(context)),
      config_(std::move(config)),
      args_(std::move(args)),
      setup_(setup),
      instance_server_(new InstanceServer(claim, setup, [this] { on_second_instance(); }, this)) {}

Shell::~Shell() = default;

std::expected<void, std::string> Shell::setup() {
  auto paths = resolve_paths(env_value("TARVO_LAUNCHER_DATA_DIR"));
  if (!paths) return std::unexpected(paths.error());
  paths_ = std::move(*paths);
  // Qt and the web engine make their folders with what the umask leaves: made first, they are
  // the player's alone, as everything the launcher keeps.
  for (const std::filesystem::path& folder : {paths_.data_dir, paths_.data_dir / "qt", paths_.data_dir / "webview"}) {
    if (auto made = platform::create_private_dir(folder); !made) {
      return std::unexpected(made.error().text());
    }
  }
  set_launch_identity(LaunchIdentity{
      .config = setup_.config.empty() ? std::nullopt : std::optional<std::filesystem::path>(setup_.config),
      .data_dir_variable = data_dir_variable(),
      .icon_png = context_.icon_png.toStdString(),
      .icon_file = std::filesystem::path(setup_.data_dir.empty() ? paths_.data_dir.native() : setup_.data_dir) /
                   "tarvo-launcher.png",
  });
  // An entry an earlier start wrote may now start what another account can change.
  review_desktop_entries();
  tickets_ = std::make_shared<TicketStore>(paths_.data_dir / "tickets.json");
  shared_->set_paths(paths_);
  shared_->set_tickets(tickets_);

  bool minimized = false;
  for (const std::string& arg : args_) {
    if (arg == "--minimized") {
      minimized = true;
      break;
    }
  }

  const QIcon icon = app_icon(context_);
  const QString product_name = QString::fromUtf8(context_.app->product_name);
  // Every window of the program, the pet's too, shows the application's mark.
  QApplication::setWindowIcon(icon);

  // What Qt keeps of its own (the folder dialog's last folder and view) goes to the data
  // folder too, not to the user's configuration folder.
  const QString qt_settings = QString::fromStdString((paths_.data_dir / "qt").string());
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, qt_settings);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, qt_settings);

  // One profile for both windows: web storage and cache live in the data folder.
  const QString webview = QString::fromStdString((paths_.data_dir / "webview").string());
  profile_ = new_profile_in(paths_.data_dir / "qt");
  profile_->setPersistentStoragePath(webview);
  profile_->setCachePath(webview + QStringLiteral("/cache"));
  // The pages copy texts (the settings' "Copy version and build") with navigator.clipboard, which
  // the web engine refuses unless the profile lets scripts reach the clipboard.
  profile_->settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  profile_->installUrlSchemeHandler(kAppScheme,
                                    new AppSchemeHandler(context_.app->content_security_policy, profile_));
  profile_->installUrlSchemeHandler(QByteArray(kMediaScheme.data(), static_cast<qsizetype>(kMediaScheme.size())),
                                    new MediaSchemeHandler(launcher_, profile_));

  auto* main = new WebWindow("main", profile_, *dispatcher_,
                             [this](WebWindow& window, WindowEvent event) { return on_window_event(window, event); });
  windows_["main"] = main;
  app_->add_window(main);
  main->setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint |
                       Qt::WindowCloseButtonHint);
  main->setWindowTitle(product_name);
  main->setMinimumSize(kMainMinWidth, kMainMinHeight);
  main->resize(kMainWidth, kMainHeight);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    main->move(area.x() + (area.width() - kMainWidth) / 2, area.y() + (area.height() - kMainHeight) / 2);
  }
  main->open_page("index.html");
  desktop_ = new DesktopWatch([this] { on_desktop_changed(); }, this);
  if (minimized) {
    set_webview_visible("main", false);
    // Hidden, the window could only come back through the tray icon.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) main->showMinimized();
  } else {
    main->show();
  }

  auto launcher = Launcher::create(app_, *config_, paths_.data_dir);
  if (!launcher) return std::unexpected(launcher.error());
  launcher_ = std::move(*launcher);
  shared_->set_launcher(launcher_);

  // The pet: its state, its window above the main window, and its thread.
  pet_ = setup_pet(*app_, *main, profile_, *dispatcher_,
                   [this](WebWindow& window, WindowEvent event) { return on_window_event(window, event); });
  if (pet_.window != nullptr) windows_["pet"] = pet_.window;
  shared_->set_pet(pet_.state);
  // While the main window is hidden or minimised the pet thread sleeps until this wakes it.
  main->on_shown_or_hidden([state = pet_.state] { state->main_window_changed(); });

  const std::string first_game = config_->games.empty() ? std::string() : config_->games.front().name;
  tray_ = new Tray(
      icon,
      [this](const std::string& id) { handle_tray_menu_event(*app_, launcher_->config.games, tray_actions(), id); },
      [this](const TrayIconEvent& event) { handle_tray_icon_event(*app_, event); }, this);
  tray_->set_menu(tray_items(build_tray_menu(first_game, false, TrayJobState::None)));
  tray_->set_tooltip(std::string(context_.app->product_name));
  tray_->show();
  app_->set_tray(tray_);

  shared_->set_self_update([this] { return self_update_context(); });

  core::log::info("tarvo_launcher", "{} {} ({}) started", context_.app->product_name, context_.app->version,
                  kReleaseChannel);
  spawn_or_end("update-checks", [launcher = launcher_] { periodic_update_check_thread(launcher); });
  desktop_->start();
  config_.reset();
  return {};
}

void Shell::tear_down_web() {
  for (auto& [label, window] : windows_) {
    app_->remove_window(label);
    delete window;
  }
  windows_.clear();
  // The engine finishes closing the views' pages on a later turn of the loop; a profile deleted
  // before that loses what a page stored moments ago.
  turn_event_loop(0);
  delete profile_;
  profile_ = nullptr;
  // The profile's local storage writes what is pending and closes its database on the engine's
  // own threads; the database's lock file is free once that is done.
  const std::filesystem::path storage_lock = paths_.data_dir / "webview" / "Local Storage" / "leveldb" / "LOCK";
  QElapsedTimer waited;
  waited.start();
  while (platform::is_locked(storage_lock) && waited.elapsed() < kStorageCloseLimitMs) turn_event_loop(10);
  if (platform::is_locked(storage_lock)) {
    core::log::warn("tarvo_launcher", "web storage still open after {} ms; ending anyway", kStorageCloseLimitMs);
  }
}

WebWindow* Shell::window(const std::string& label) const {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void Shell::show_main_window() { launcher::show_main_window(*app_); }

void Shell::set_webview_visible(const std::string& label, bool visible) {
  if (const AppWindowPtr target = app_->window(label)) launcher::set_webview_visible(*target, visible);
}

void Shell::emit_all(const std::string& event, const std::string& payload_json) {
  (void)app_->emit_all(event, payload_json);
}

void Shell::request_exit(int code) { app_->request_exit(code); }

bool Shell::on_window_event(WebWindow& window, WindowEvent event) {
  if (window.label() == kPetWindowLabel && event == WindowEvent::CloseRequested) {
    forget_pet_window(pet_, *app_);
    windows_.erase(std::string(kPetWindowLabel));
    return true;
  }
  return handle_window_event(
             *app_, window.label(), event, [this] { return close_to_tray(); }, [this] { layout_pet_window(); }) ==
         CloseAnswer::Allow;
}

TrayActions Shell::tray_actions() {
  return TrayActions{
      .state_kind = [launcher = launcher_](const std::string& game) {
        return std::string(state_kind(game_view(*launcher, game).state));
      },
      .pause_job = [launcher = launcher_](const std::string& game) { (void)control_job(*launcher, game, JobAction::Pause); },
      .resume_job = [launcher = launcher_](const std::string& game) { (void)resume_job(*launcher, game); },
      .check_in_background = [launcher = launcher_] { spawn_or_end("tray-check", [launcher] { tray_check_thread(launcher); }); },
      .play_in_background =
          [launcher = launcher_](const std::string& game) { spawn_or_end("play-" + game, [launcher, game] { play_thread(launcher, game); }); },
  };
}

// The new program starts where Quit would end: the event loop returns, main deletes the views
// and the profile and waits for the web storage (tear_down_web), and only then runs
// restart_pending(). The install's thread asks for that and then waits for the process to go.
SelfUpdateContext Shell::self_update_context() {
  SelfUpdateContext context = launcher_update_context(app_, args_, {});
  context.restart = [shell = this](
                        const std::filesystem::path& program) -> std::expected<void, std::string> {
    // Once the loop has ended nothing can tell the page, so what can be told is told now.
    if (::access(program.c_str(), X_OK) != 0) return std::unexpected(platform::OsError::last().text());
    const bool asked = post([shell, program] {
      shell->restart_program_ = program;
      shell->request_exit(0);
    });
    if (!asked) return std::unexpected(kNoEventLoop);
    for (;;) ::pause();
  };
  return context;
}

std::string Shell::restart_pending() {
  if (!restart_program_) return {};
  // The new program claims the hand-over socket itself.
  instance_server_->close();
  return launcher::restart_program(*restart_program_, args_, {});
}

void Shell::on_second_instance() { show_main_window(); }

void Shell::on_desktop_changed() {
  const bool tray = desktop_->tray();
  set_tray_available(tray);
  if (tray_seen_ != tray) {
    if (!tray) {
      core::log::info("tarvo_launcher", "no tray on this desktop: closing the window minimises it");
      // Hidden to a tray that is gone, the window would have no way back.
      if (WebWindow* main = window(std::string(kMainWindowLabel)); main != nullptr && !main->isVisible()) {
        main->showMinimized();
      }
    } else if (tray_seen_.has_value()) {
      core::log::info("tarvo_launcher", "a tray is on this desktop: closing the window hides it to the tray");
    }
    tray_seen_ = tray;
  }

  const bool compositor = desktop_->compositor();
  if (compositor_seen_ != compositor) {
    if (pet_.window != nullptr && pet_.windows != nullptr) {
      if (compositor) {
        // The pet thread finds the window again and shows it with the main window.
        pet_.windows->add_window(pet_.window);
      } else {
        // Told as when the pet thread hides it, so the page stops its character.
        (void)pet_.windows->emit_to(kPetWindowLabel, "pet:visible", "false");
        pet_.windows->remove_window(std::string(kPetWindowLabel));
        set_webview_visible(std::string(kPetWindowLabel), false);
        pet_.window->hide();
      }
    }
    if (!compositor) {
      core::log::info("tarvo_launcher", "no compositing manager on this desktop: the pet is not shown");
    } else if (compositor_seen_.has_value()) {
      core::log::info("tarvo_launcher", "a compositing manager runs on this desktop: the pet is shown");
    }
    compositor_seen_ = compositor;
  }
}

// The player's setting, read afresh at every close request.
bool Shell::close_to_tray() const { return launcher_ == nullptr || launcher_->settings().close_to_tray; }

void Shell::layout_pet_window() const {
  if (pet_.windows != nullptr) launcher::layout_pet_window(*pet_.windows, *pet_.state);
}

}  // namespace tarvo::launcher::shell
