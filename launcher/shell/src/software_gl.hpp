#pragma once
// Drawing the web views without OpenGL where the system's OpenGL is itself drawn by the
// processor (Mesa's llvmpipe, softpipe or swrast: a desktop without a graphics driver, a virtual
// machine, Xvfb). There every frame the web engine hands over went through a GL emulated on the
// processor's threads, which cost a resting pet about a third of its processor time; Qt Quick's
// own software renderer and the web engine's software compositing draw the same pictures for
// much less.
//
// Called by main() on the UI thread, in two steps around the construction of QApplication:
// keep_chromium_flags_variable() before it (while this is the only thread), then
// draw_web_in_software_if_gl_is() after it and before the first web view.

namespace tarvo::launcher::shell {

// Gives QTWEBENGINE_CHROMIUM_FLAGS a value (its own, or empty) so that the second step only
// changes a variable that exists: Qt's threads read the environment by then, and adding a
// variable would move the list under them.
void keep_chromium_flags_variable();

// When the system's OpenGL is a software renderer (or LIBGL_ALWAYS_SOFTWARE asks for one), has
// Qt Quick draw in software and appends --disable-gpu to the web engine's flags, after whatever
// the user set there; logs one line saying so. A player's own QT_QUICK_BACKEND is left alone.
// Returns whether it switched.
bool draw_web_in_software_if_gl_is();

}  // namespace tarvo::launcher::shell
