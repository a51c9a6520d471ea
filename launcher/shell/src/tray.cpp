#include "tray.hpp"

#include <QMenu>
#include <QSystemTrayIcon>

namespace tarvo::launcher::shell {

Tray::Tray(const QIcon& icon, std::function<void(const std::string& id)> on_item,
           std::function<void()> on_left_click, QObject* parent)
    : QObject(parent), icon_(new QSystemTrayIcon(icon, this)), menu_(new QMenu()), on_item_(std::move(on_item)) {
  icon_->setContextMenu(menu_);
  connect(icon_, &QSystemTrayIcon::activated, this,
          [click = std::move(on_left_click)](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger) click();
          });
}

Tray::~Tray() { delete menu_; }

void Tray::set_menu(const std::vector<TrayItem>& items) {
  menu_->clear();
  for (const TrayItem& item : items) {
    if (item.separator) {
      menu_->addSeparator();
      continue;
    }
    QAction* action = menu_->addAction(QString::fromStdString(item.text));
    action->setEnabled(item.enabled);
    connect(action, &QAction::triggered, this, [this, id = item.id] { on_item_(id); });
  }
}

void Tray::set_tooltip(const std::string& text) { icon_->setToolTip(QString::fromStdString(text)); }

void Tray::show() { icon_->show(); }

}  // namespace tarvo::launcher::shell
