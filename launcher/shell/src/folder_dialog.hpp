#pragma once
// The folder picker's dialog: Qt's file dialog for folders, opened where the player is and
// answering a folder that does not exist yet. Made and answered on the UI thread by
// QtAppHandle::pick_folder_blocking.

#include <QFileDialog>

class QPushButton;

#include <optional>
#include <string>

namespace tarvo::launcher::shell {

// Where a picker asked to start at `start` opens: `folder`, the nearest folder of `start` that
// exists (itself, else the nearest existing folder above it), and `name`, the rest of `start`
// below that folder ("" when `start` exists). None when `start` is no absolute path or nothing
// of it exists. Any thread.
struct PickerStart {
  std::string folder;
  std::string name;
};
std::optional<PickerStart> picker_start(const std::string& start);

class FolderDialog final : public QFileDialog {
 public:
  // Titled `title` when given, opened at `start` (see picker_start) when it is given and usable.
  FolderDialog(const std::optional<std::string>& title, const std::optional<std::string>& start);

  // A folder still to be made that the player chose; none for every other answer, which
  // selectedUrls() tells.
  const std::optional<std::string>& chosen() const { return chosen_; }

  // Qt's own dialog refuses a folder that does not exist ("Directory not found"), while the
  // install makes it: a typed folder whose nearest existing folder above is a folder is taken
  // as it is. Every other answer is Qt's.
  void accept() override;

 protected:
  // Qt's dialog greys out Choose while the typed folder does not exist; on its first show the
  // button is kept usable for a folder still to be made, so the mouse can answer it too.
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The typed answer when it is a folder still to be made whose nearest existing folder above
  // is a folder; none otherwise.
  std::optional<std::string> folder_to_be_made() const;
  void keep_choose_usable();

  std::optional<std::string> chosen_;
  QPushButton* choose_ = nullptr;
};

}  // namespace tarvo::launcher::shell
