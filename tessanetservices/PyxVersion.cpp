/*
 * Builds the framework version text once, and the banner that includes it.
 */
#include "PyxVersion.h"

namespace {

constexpr int cMajor = 1;
constexpr int cMinor = 0;
constexpr int cRelease = 1;

} // namespace

QString pyxFrameworkVersion() {
    // Formatted once, so 1, 0 and 1 give "1.0.1".
    static const QString version = QString::asprintf("%d.%d.%d", cMajor, cMinor, cRelease);
    return version;
}

QString pyxBanner() {
    return QStringLiteral("Tessaran Network Services Framework\r\nversion: ") +
           pyxFrameworkVersion();
}
