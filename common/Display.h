#pragma once

#include <QProcessEnvironment>

// Whether a window can be opened: the Qt platform chosen by QT_QPA_PLATFORM (a
// ";"-separated list of fall-backs, each with optional ":" arguments) or, without
// it, X11 or Wayland; X11 needs DISPLAY, Wayland WAYLAND_DISPLAY, and platforms
// that draw without a display server (offscreen, minimal, vnc, eglfs, linuxfb)
// need nothing. Programs without a display run without windows.
bool hasDisplay(const QProcessEnvironment& AEnvironment = QProcessEnvironment::systemEnvironment());
