/*
 * Decides from environment variables alone whether a Qt window can be opened. When QT_QPA_PLATFORM
 * is blank, DISPLAY or WAYLAND_DISPLAY suffices. Otherwise the entries separated by ";" are tried
 * in order, and the first usable one wins.
 */
#include "Display.h"

#include <QStringList>

namespace {

bool platformUsable(const QString& APlatform, const QProcessEnvironment& AEnvironment) {
    const auto isSet = [&AEnvironment](const char* AName) {
        return !AEnvironment.value(QLatin1String(AName)).isEmpty();
    };
    // Only the text before ":" names the platform, so "xcb:x" checks "xcb". An empty entry, such
    // as after a trailing ";", is rejected.
    const QString name = APlatform.section(QLatin1Char(':'), 0, 0).trimmed();
    if (name.isEmpty()) {
        return false;
    }
    if (name == u"xcb") {
        return isSet("DISPLAY");
    }
    if (name.startsWith(u"wayland")) {
        return isSet("WAYLAND_DISPLAY");
    }
    // Any other platform is treated as needing no display server.
    return true;
}

} // namespace

bool hasDisplay(const QProcessEnvironment& AEnvironment) {
    const QString platforms = AEnvironment.value(QStringLiteral("QT_QPA_PLATFORM"));
    if (platforms.trimmed().isEmpty()) {
        return !AEnvironment.value(QStringLiteral("DISPLAY")).isEmpty() ||
               !AEnvironment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
    }
    for (const QString& platform : platforms.split(QLatin1Char(';'))) {
        if (platformUsable(platform, AEnvironment)) {
            return true;
        }
    }
    return false;
}
