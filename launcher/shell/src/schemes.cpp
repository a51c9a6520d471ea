#include "schemes.hpp"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace tarvo::launcher::shell {

namespace {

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

AppSchemeHandler::AppSchemeHandler(const AppContext& context, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), context_(context) {}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (url.host() != QLatin1String(kAppHost) || job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  QString path = url.path();
  if (path.startsWith(QLatin1Char('/'))) path.remove(0, 1);
  if (path.isEmpty()) path = QStringLiteral("index.html");
  const auto it = context_.assets.find(path.toStdString());
  if (it == context_.assets.end()) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  auto* body = new QBuffer(job);
  body->setData(it->second.bytes);
  job->reply(it->second.mime_type, body);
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
