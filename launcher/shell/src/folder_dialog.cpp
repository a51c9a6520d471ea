#include "folder_dialog.hpp"

#include <QDialogButtonBox>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <system_error>

namespace tarvo::launcher::shell {

namespace fs = std::filesystem;

namespace {

// Whether `path` names a folder, following links; a folder that cannot be looked at counts as
// none.
bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

std::optional<PickerStart> picker_start(const std::string& start) {
  fs::path path = fs::path(start).lexically_normal();
  if (start.empty() || !path.is_absolute()) return std::nullopt;
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();  // "/a/b/"
  // The lowest level that exists decides: a folder opens there, anything else (a file, a
  // broken link) leaves the picker where Qt opens it.
  fs::path folder = path;
  while (!entry_exists(folder) && folder.has_relative_path()) folder = folder.parent_path();
  if (!is_folder(folder)) return std::nullopt;
  fs::path rest = path.lexically_relative(folder);
  if (rest == ".") rest.clear();
  return PickerStart{folder.string(), rest.string()};
}

FolderDialog::FolderDialog(const std::optional<std::string>& title, const std::optional<std::string>& start)
    : QFileDialog(nullptr, title ? QString::fromStdString(*title) : QString()) {
  setFileMode(QFileDialog::Directory);
  setOption(QFileDialog::ShowDirsOnly);
  if (!start) return;
  const auto place = picker_start(*start);
  if (!place) return;
  setDirectory(QString::fromStdString(place->folder));
  // The part still to be made stands in the name field, so Choose keeps the folder typed.
  if (!place->name.empty()) selectFile(QString::fromStdString(place->name));
}

std::optional<std::string> FolderDialog::folder_to_be_made() const {
  const QStringList files = selectedFiles();
  if (files.size() != 1) return std::nullopt;
  const fs::path path = fs::path(files.front().toStdString()).lexically_normal();
  if (entry_exists(path)) return std::nullopt;
  const auto place = picker_start(path.string());
  if (!place || place->name.empty()) return std::nullopt;
  return (fs::path(place->folder) / place->name).string();
}

void FolderDialog::accept() {
  if (auto folder = folder_to_be_made()) {
    chosen_ = std::move(folder);
    QDialog::accept();
    return;
  }
  QFileDialog::accept();
}

void FolderDialog::showEvent(QShowEvent* event) {
  QFileDialog::showEvent(event);
  if (choose_ != nullptr) return;
  auto* buttons = findChild<QDialogButtonBox*>();
  if (buttons == nullptr) return;  // the desktop's own dialog: it answers by itself
  choose_ = buttons->button(QDialogButtonBox::Open);
  if (choose_ == nullptr) return;
  // Qt sets the button's state from many places (typing, the list, the folder's loading); each
  // change is looked at after Qt's.
  choose_->installEventFilter(this);
  if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
    connect(name, &QLineEdit::textChanged, this, [this] {
      QMetaObject::invokeMethod(this, [this] { keep_choose_usable(); }, Qt::QueuedConnection);
    });
  }
  keep_choose_usable();
}

bool FolderDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == choose_ && event->type() == QEvent::EnabledChange && !choose_->isEnabled()) {
    QMetaObject::invokeMethod(this, [this] { keep_choose_usable(); }, Qt::QueuedConnection);
  }
  return QFileDialog::eventFilter(watched, event);
}

void FolderDialog::keep_choose_usable() {
  if (choose_ != nullptr && !choose_->isEnabled() && folder_to_be_made()) choose_->setEnabled(true);
}

}  // namespace tarvo::launcher::shell
