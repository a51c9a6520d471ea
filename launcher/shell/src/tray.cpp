/*
 * Wraps a system tray icon and its context menu. Activation reasons are turned into TrayIconEvent
 * values for on_icon. set_menu rebuilds the menu from a TrayItem list, and each action reports its
 * item's id to on_item.
 */
#include "tray.hpp"

#include <QMenu>
#include <QSystemTrayIcon>

namespace tarvo::launcher::shell {

namespace {

TrayIconEvent icon_event(QSystemTrayIcon::ActivationReason reason) {
  using Kind = TrayIconEvent::Kind;
  using Button = TrayIconEvent::Button;
  switch (reason) {
    case QSystemTrayIcon::Trigger:
      return {Kind::Click, Button::Left, true};
    case QSystemTrayIcon::Context:
      return {Kind::Click, Button::Right, true};
    case QSystemTrayIcon::MiddleClick:
      return {Kind::Click, Button::Middle, true};
    case QSystemTrayIcon::DoubleClick:
      return {Kind::DoubleClick, Button::Left, true};
    case QSystemTrayIcon::Unknown:
      break;
  }
  // Unknown reasons become a Move whose third field is false, unlike every click case.
  return {Kind::Move, Button::Left, false};
}

}  // namespace

Tray::Tray(const QIcon& icon, std::function<void(const std::string& id)> on_item,
           std::function<void(const TrayIconEvent&)> on_icon, QObject* parent)
    : QObject(parent), icon_(new QSystemTrayIcon(icon, this)), menu_(new QMenu()), on_item_(std::move(on_item)) {
  icon_->setContextMenu(menu_);
  connect(icon_, &QSystemTrayIcon::activated, this,
          [on_icon = std::move(on_icon)](QSystemTrayIcon::ActivationReason reason) { on_icon(icon_event(reason)); });
}

Tray::~Tray() { delete menu_; }

void Tray::set_menu(const std::vector<TrayItem>& items) {
  // clear deletes the menu's old actions, and their connections with them, so a rebuild never
  // leaves earlier handlers firing.
  menu_->clear();
  for (const TrayItem& item : items) {
    if (item.separator) {
      menu_->addSeparator();
      continue;
    }
    QAction* action = menu_->addAction(QString::fromStdString(item.text));
    action->setEnabled(item.enabled);
    // The id is copied into the lambda because `items` may be gone when the action fires.
    connect(action, &QAction::triggered, this, [this, id = item.id] { on_item_(id); });
  }
}

void Tray::set_tooltip(const std::string& text) { icon_->setToolTip(QString::fromStdString(text)); }

void Tray::show() { icon_->show(); }

}  // namespace tarvo::launcher::shell
