// Drawing the web views in software where OpenGL is software; see software_gl.hpp.
#include "software_gl.hpp"

#include <QByteArray>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <cstdlib>
#include <string>

#include "tarvo/core/log.hpp"

namespace tarvo::launcher::shell {
namespace {

// The renderer's name as the driver reports it, from a context made for the question alone; empty
// when no OpenGL context can be made (then nothing changes).
std::string gl_renderer() {
  QOffscreenSurface surface;
  surface.create();
  QOpenGLContext context;
  if (!surface.isValid() || !context.create() || !context.makeCurrent(&surface)) return {};
  const auto* name = context.functions()->glGetString(GL_RENDERER);
  std::string renderer = name != nullptr ? reinterpret_cast<const char*>(name) : "";
  context.doneCurrent();
  return renderer;
}

bool renderer_is_software(const std::string& renderer) {
  for (const char* software : {"llvmpipe", "softpipe", "swrast"}) {
    if (renderer.find(software) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

void keep_chromium_flags_variable() {
  const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  if (flags == nullptr) ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "", 1);
}

bool draw_web_in_software_if_gl_is() {
  const char* chosen = std::getenv("QT_QUICK_BACKEND");
  if (chosen != nullptr && *chosen != '\0') return false;
  const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  const bool forced_software = forced != nullptr && *forced != '\0' && std::string(forced) != "0";
  const std::string renderer = forced_software ? std::string("LIBGL_ALWAYS_SOFTWARE") : gl_renderer();
  if (!forced_software && !renderer_is_software(renderer)) return false;

  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  if (!flags.split(' ').contains("--disable-gpu")) {
    if (!flags.isEmpty()) flags.append(' ');
    flags.append("--disable-gpu");
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.constData(), 1);
  }
  core::log::info("tarvo_launcher", "the windows draw their pages in software because the system's OpenGL is software ({})",
                  renderer);
  return true;
}

}  // namespace tarvo::launcher::shell
