#include "app_context.hpp"

#include <QFile>

namespace tarvo::launcher::shell {

namespace {

// The self-updater's endpoints follow the download servers of the built-in configuration.
// The key that update packages are signed with is filled in with the self-update.
constexpr const char* kUpdaterSettings =
    R"({"dangerousInsecureTransportProtocol":false,)"
    R"("endpoints":["https://cdn.tarvo.example/tarvo-launcher/updates/{{target}}/latest.json",)"
    R"("https://files.tarvo.example/tarvo-launcher/updates/{{target}}/latest.json"],)"
    R"("pubkey":"","windows":{"installMode":"passive"}})";

struct EmbeddedFile {
  const char* path;
  const char* mime_type;
};

constexpr EmbeddedFile kPages[] = {
    {"index.html", "text/html"},
    {"pet.html", "text/html"},
};

std::expected<QByteArray, std::string> read_embedded(const char* path) {
  QFile file(QStringLiteral(":/tarvo/") + QString::fromUtf8(path));
  if (!file.open(QIODevice::ReadOnly)) return std::unexpected(std::string("embedded file missing: ") + path);
  return file.readAll();
}

}  // namespace

std::expected<AppContext, std::string> generated_context() {
  AppContext context;
  context.updater_settings = kUpdaterSettings;
  for (const EmbeddedFile& page : kPages) {
    auto bytes = read_embedded(page.path);
    if (!bytes) return std::unexpected(bytes.error());
    context.assets[page.path] = Asset{std::move(*bytes), page.mime_type};
  }
  auto icon = read_embedded("icon.png");
  if (!icon) return std::unexpected(icon.error());
  context.icon_png = std::move(*icon);
  return context;
}

}  // namespace tarvo::launcher::shell
