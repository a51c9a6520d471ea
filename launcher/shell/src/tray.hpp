#pragma once
// The launcher's icon in the notification area, id "main".

#include <QObject>

#include <functional>
#include <string>
#include <vector>

#include "tarvo/launcher/tray/shell_events.hpp"

class QMenu;
class QSystemTrayIcon;
class QIcon;

namespace tarvo::launcher::shell {

struct TrayItem {
  std::string id;
  std::string text;
  bool enabled = true;
  bool separator = false;
};

class Tray : public QObject {
  Q_OBJECT
 public:
  // `on_item` gets the id of a chosen menu item, `on_icon` the mouse events on the icon (Qt
  // reports a released left click as Trigger). The menu opens on a right click only. Both run on
  // the UI thread.
  Tray(const QIcon& icon, std::function<void(const std::string& id)> on_item,
       std::function<void(const TrayIconEvent&)> on_icon, QObject* parent);
  ~Tray() override;

  // Replaces the menu. UI thread.
  void set_menu(const std::vector<TrayItem>& items);
  void set_tooltip(const std::string& text);
  // Shows the icon; without a notification area nothing is shown, which is no error.
  void show();

 private:
  QSystemTrayIcon* icon_;
  QMenu* menu_;
  std::function<void(const std::string&)> on_item_;
};

}  // namespace tarvo::launcher::shell
