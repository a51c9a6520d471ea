#include "schemes.hpp"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <array>
#include <cstddef>
#include <optional>

#include "tarvo/core/base64.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/launcher/assets.hpp"
#include "tarvo/platform/system.hpp"

namespace tarvo::launcher::shell {

namespace {

// 16 bytes of the kernel's random source, as base64: the style nonce of one response.
std::optional<std::string> fresh_nonce() {
  std::array<std::byte, 16> bytes{};
  if (auto filled = platform::fill_random(bytes); !filled) {
    core::log::error("tarvo_launcher", "no random bytes for a page's style nonce: {}", filled.error().text());
    return std::nullopt;
  }
  return core::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void reply(QWebEngineUrlRequestJob* job, std::string_view content_type, std::string body) {
  auto* device = new QBuffer(job);
  device->setData(QByteArray::fromStdString(body));
  job->reply(QByteArray(content_type.data(), static_cast<qsizetype>(content_type.size())), device);
}

void register_scheme(const char* name) {
  QWebEngineUrlScheme scheme(name);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

}  // namespace

void register_schemes() {
  register_scheme(kAppScheme);
  register_scheme(std::string(kMediaScheme).c_str());
}

AppSchemeHandler::AppSchemeHandler(std::string_view policy, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), policy_(policy) {}

// The key is the path as the engine sent it, still percent-encoded: an escaped name never
// matches a stored key. Qt 6.4 cannot answer with a status, so "not found" is the engine's
// own failure, which a page sees as a 404-like network error with no body.
void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (url.host() != QLatin1String(kAppHost) || job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  const std::string key = url.path(QUrl::FullyEncoded).toStdString();
  auto body = assets::get(key);
  if (!body) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  const std::string_view type = assets::content_type(key);
  if (!key.ends_with(".html")) return reply(job, type, std::move(*body));
  const auto nonce = fresh_nonce();
  if (!nonce) {
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
    return;
  }
  reply(job, type, assets::prepare_page(*body, policy_, *nonce));
}

MediaSchemeHandler::MediaSchemeHandler(const LauncherPtr& launcher, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), launcher_(launcher) {}

// Qt 6.4 lets a scheme handler set the content type only; the caching headers of the answer
// cannot be passed on.
void MediaSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (url.host() != QLatin1String(kAppHost) || job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  std::string target = url.path(QUrl::FullyEncoded).toStdString();
  if (url.hasQuery()) target += "?" + url.query(QUrl::FullyEncoded).toStdString();
  const MediaResponse answer = media_protocol_handler(launcher_.get(), target);
  if (answer.status != 200) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  QByteArray mime;
  for (const auto& [name, value] : answer.headers) {
    if (name == "Content-Type") mime = QByteArray::fromStdString(value);
  }
  auto* body = new QBuffer(job);
  body->setData(reinterpret_cast<const char*>(answer.body.data()), static_cast<qsizetype>(answer.body.size()));
  job->reply(mime, body);
}

}  // namespace tarvo::launcher::shell
