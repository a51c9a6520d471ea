#include "qt_app_handle.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileDialog>
#include <QPointer>
#include <QThread>
#include <QUrl>
#include <QWebEnginePage>
#include <chrono>
#include <filesystem>
#include <future>

#include "folder_dialog.hpp"
#include "pet_window.hpp"
#include "tarvo/platform/private_files.hpp"
#include "tarvo/launcher/app/ui_queue.hpp"
#include "tarvo/launcher/tray/visibility.hpp"
#include "tray.hpp"
#include "ui_thread.hpp"
#include "web_window.hpp"

namespace tarvo::launcher::shell {

namespace {

class QtWebViewController final : public WebViewController {
 public:
  explicit QtWebViewController(QWebEnginePage* page) : page_(page) {}
  AppResult put_is_visible(bool visible) override {
    if (page_ == nullptr) return std::unexpected(kWindowGone);
    page_->setVisible(visible);
    return {};
  }

 private:
  QWebEnginePage* page_;
};

}  // namespace

struct QtAppHandle::Registry {
  // Touched on the UI thread only.
  std::map<std::string, QPointer<WebWindow>, std::less<>> windows;
  QPointer<Tray> tray;
};

namespace {

class QtWindow final : public AppWindow {
 public:
  QtWindow(std::string label, std::shared_ptr<QtAppHandle::Registry> registry)
      : label_(std::move(label)), registry_(std::move(registry)) {}

  const std::string& label() const override { return label_; }

  bool is_visible() override {
    return run_on_ui<bool>(
        [registry = registry_, label = label_] {
          WebWindow* window = find(*registry, label);
          return window != nullptr && window->isVisible();
        },
        false);
  }
  bool is_minimized() override {
    return run_on_ui<bool>(
        [registry = registry_, label = label_] {
          WebWindow* window = find(*registry, label);
          return window != nullptr && window->isMinimized();
        },
        false);
  }
  AppResult minimize() override {
    return change([](WebWindow& w) { w.minimise(); });
  }
  AppResult unminimize() override {
    return change([](WebWindow& w) { w.unminimise(); });
  }
  AppResult show() override {
    return change([](WebWindow& w) { w.show(); });
  }
  AppResult hide() override {
    return change([](WebWindow& w) { w.hide(); });
  }
  AppResult set_focus() override {
    return change([](WebWindow& w) {
      w.raise();
      w.activateWindow();
    });
  }
  AppResult post_to_webview(std::function<void(WebViewController&)> task) override {
    auto registry = registry_;
    const bool alive = run_on_ui<bool>([registry, label = label_] { return find(*registry, label) != nullptr; }, true);
    if (!alive) return std::unexpected(kWindowGone);
    const bool posted = post([registry, label = label_, task = std::move(task)] {
      const auto it = registry->windows.find(label);
      if (it == registry->windows.end() || it->second.isNull()) return;
      QtWebViewController controller(it->second->page());
      task(controller);
    });
    if (!posted) return std::unexpected(kNoEventLoop);
    return {};
  }

 private:
  static WebWindow* find(const QtAppHandle::Registry& registry, const std::string& label) {
    const auto it = registry.windows.find(label);
    return it == registry.windows.end() ? nullptr : it->second.data();
  }

  // Runs a change on the UI thread; from another thread it waits for it, within bounds. The
  // work holds no reference to this object: it may run after a wait gave up.
  AppResult change(std::function<void(WebWindow&)> apply) {
    return run_on_ui<AppResult>(
        [registry = registry_, label = label_, apply = std::move(apply)]() -> AppResult {
          WebWindow* window = find(*registry, label);
          if (window == nullptr) return std::unexpected(kWindowGone);
          apply(*window);
          return {};
        },
        std::unexpected(kNotAnswered));
  }

  std::string label_;
  std::shared_ptr<QtAppHandle::Registry> registry_;
};

class QtTrayIcon final : public TrayIcon {
 public:
  explicit QtTrayIcon(std::shared_ptr<QtAppHandle::Registry> registry) : registry_(std::move(registry)) {}

  AppResult set_menu(const TrayMenu& menu) override {
    return change([menu](Tray& tray) {
      std::vector<TrayItem> items;
      for (const TrayMenuItem& entry : menu) items.push_back({entry.id, entry.text, entry.enabled, entry.separator});
      tray.set_menu(items);
    });
  }
  AppResult set_tooltip(std::string_view text) override {
    return change([text = std::string(text)](Tray& tray) { tray.set_tooltip(text); });
  }

 private:
  // On the UI thread the change is made at once; from another thread it is posted and the call
  // returns without waiting, so a busy UI thread never holds the publisher (and a tray gone by
  // then makes the change a no-op).
  AppResult change(std::function<void(Tray&)> apply) {
    auto work = [registry = registry_, apply = std::move(apply)]() -> AppResult {
      if (registry->tray.isNull()) return std::unexpected(std::string("the tray icon is gone"));
      apply(*registry->tray);
      return {};
    };
    if (on_ui_thread()) return work();
    if (!post([work = std::move(work)] { (void)work(); })) return std::unexpected(kNoEventLoop);
    return {};
  }

  std::shared_ptr<QtAppHandle::Registry> registry_;
};

}  // namespace

QtAppHandle::QtAppHandle() : registry_(std::make_shared<Registry>()) {}

void QtAppHandle::add_window(WebWindow* window) { registry_->windows[window->label()] = window; }

void QtAppHandle::remove_window(const std::string& label) { registry_->windows.erase(label); }

void QtAppHandle::set_tray(Tray* tray) { registry_->tray = tray; }

AppResult QtAppHandle::emit_all(std::string_view event, std::string_view payload_json) {
  return send_to_pages(ui_queue(), [registry = registry_, event = std::string(event), payload = std::string(payload_json)] {
    for (auto& [label, window] : registry->windows) {
      if (!window.isNull()) window->bridge().send_event(event, payload);
    }
  });
}

// The registry is the UI thread's: another thread gets the icon unasked, and its changes find
// out on the UI thread whether the tray is still there.
TrayIconPtr QtAppHandle::tray_by_id(std::string_view id) {
  if (id != kMainTrayId) return nullptr;
  if (on_ui_thread() && registry_->tray.isNull()) return nullptr;
  return std::make_shared<QtTrayIcon>(registry_);
}

AppWindowPtr QtAppHandle::window(std::string_view label) {
  const bool present = run_on_ui<bool>(
      [registry = registry_, label = std::string(label)] {
        const auto it = registry->windows.find(label);
        return it != registry->windows.end() && !it->second.isNull();
      },
      false);
  if (!present) return nullptr;
  return std::make_shared<QtWindow>(std::string(label), registry_);
}

PetWindowOps& QtAppHandle::pet_windows() { return qt_pet_windows(); }

QtPetWindows& QtAppHandle::qt_pet_windows() {
  std::call_once(pet_windows_made_, [this] {
    // Never deleted, and holding the handle: the pet thread, never joined, uses both until the
    // process ends.
    std::shared_ptr<QtAppHandle> handle = shared_from_this();
    pet_windows_ = new QtPetWindows([handle](const std::string& label, bool visible) {
      if (const AppWindowPtr window = handle->window(label)) launcher::set_webview_visible(*window, visible);
    });
  });
  return *pet_windows_;
}

void QtAppHandle::request_exit(int code) {
  if (on_ui_thread()) {
    QCoreApplication::exit(code);
    return;
  }
  post([code] { QCoreApplication::exit(code); });
}

namespace {

constexpr const char* kNoHandler = "the desktop has no application to open it";

// Opens `url` on the UI thread; false when the desktop could not hand it to an application.
AppResult open_on_ui(const QUrl& url, const std::string& target) {
  const bool opened = run_on_ui<bool>(
      [url] {
        // The desktop's opener (and the file manager or browser it may start) makes the player's
        // files with the player's umask, not with the launcher's own.
        platform::restore_given_umask();
        const bool handed = QDesktopServices::openUrl(url);
        platform::keep_new_files_private();
        return handed;
      },
      false);
  if (!opened) return std::unexpected("Could not open " + target + ": " + kNoHandler);
  return {};
}

}  // namespace

AppResult QtAppHandle::opener_open_url(const std::string& url) {
  return open_on_ui(QUrl(QString::fromStdString(url), QUrl::StrictMode), url);
}

AppResult QtAppHandle::opener_open_folder(const std::string& folder) {
  return open_on_ui(QUrl::fromLocalFile(QString::fromStdString(folder)), folder);
}

AppResult QtAppHandle::opener_show_file(const std::string& absolute_path) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{QUrl::fromLocalFile(QString::fromStdString(absolute_path)).toString()} << QString();
  const QDBusMessage answer = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
  if (answer.type() == QDBusMessage::ReplyMessage) return {};
  // Without a file manager on the bus, its folder is the next best thing; the item itself is
  // never opened, since that could run it.
  const std::string parent = std::filesystem::path(absolute_path).parent_path().string();
  if (auto opened = open_folder(parent); !opened) {
    return std::unexpected("Could not show " + absolute_path + ": " + kNoHandler);
  }
  return {};
}

std::optional<std::string> QtAppHandle::pick_folder_blocking(const std::optional<std::string>& title) {
  return pick_folder_at_blocking(title, std::nullopt);
}

// The dialog is opened with open(), not exec(): no nested event loop runs on the UI thread.
// The answer is read from the dialog's accepted selection when it closes: the desktop's own
// dialog and Qt's (shown when no platform theme offers one) answer alike, whether the player
// typed a path or picked a folder from the list; a typed folder still to be made is Qt's
// dialog's own answer.
std::optional<std::string> QtAppHandle::pick_folder_at_blocking(const std::optional<std::string>& title,
                                                                const std::optional<std::string>& start) {
  if (on_ui_thread()) return std::nullopt;  // waiting here would stop the very thread that answers
  auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
  auto answer = promise->get_future();
  const bool posted = post([promise, title, start] {
    auto* dialog = new FolderDialog(title, start);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, promise, answered](int result) {
      if (*answered) return;
      *answered = true;
      std::optional<std::string> chosen = dialog->chosen();
      if (result == QDialog::Accepted && !chosen) {
        const QList<QUrl> urls = dialog->selectedUrls();
        if (!urls.isEmpty() && urls.front().isLocalFile()) chosen = urls.front().toLocalFile().toStdString();
      }
      promise->set_value(std::move(chosen));
    });
    QObject::connect(dialog, &QObject::destroyed, [promise, answered] {
      if (!*answered) promise->set_value(std::nullopt);
    });
    dialog->open();
  });
  if (!posted) return std::nullopt;
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the loop ended before the dialog was shown
  }
}

}  // namespace tarvo::launcher::shell
