/*
 * Gathers the process-wide application context and the embedded application icon into one
 * ShellContext, or reports the icon's missing asset key.
 */
#include "app_context.hpp"

#include "tarvo/launcher/assets.hpp"

namespace tarvo::launcher::shell {

std::expected<ShellContext, std::string> build_shell_context() {
  ShellContext context;
  context.app = &app_context();
  const std::string_view icon_key = assets::app_icon_key();
  auto icon = assets::get(icon_key);
  if (!icon) return std::unexpected("no asset " + std::string(icon_key));
  context.icon_png = QByteArray::fromStdString(*icon);
  return context;
}

}  // namespace tarvo::launcher::shell
