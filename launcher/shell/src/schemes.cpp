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
  register_scheme(kMediaScheme);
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

void MediaSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  job->fail(QWebEngineUrlRequestJob::UrlNotFound);
}

}  // namespace tarvo::launcher::shell
