#include "PyxVersion.h"

namespace {

constexpr int cMajor = 1;
constexpr int cMinor = 0;
constexpr int cRelease = 1;

} // namespace

QString pyxFrameworkVersion() {
    return QString::asprintf("%d.%d.%d", cMajor, cMinor, cRelease);
}

QString pyxBanner() {
    return QStringLiteral("Tessaran Network Services Framework\r\nversion: ") +
           pyxFrameworkVersion();
}
