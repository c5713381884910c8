/*
 * Cuts decoded request paths into the service name the daemon routes on and the segments a custom
 * service takes its operation name from.
 */
#include "PyxPaths.h"

#include "TextUtils.h"

namespace {

QString withoutLeadingSlash(const QString& APath) {
    return APath.startsWith(u'/') ? APath.mid(1) : APath;
}

} // namespace

QString pyxServiceNameFromPath(const QString& APath) {
    const QString rest = withoutLeadingSlash(APath);
    // A cut at the very first character does not count, so "//x" names "/x".
    qsizetype length = rest.indexOf(u'/');
    if (length < 1)
        length = rest.indexOf(u'?');
    if (length < 1)
        length = rest.indexOf(u'#');
    if (length < 1)
        length = rest.size();
    return rest.left(length);
}

QStringList pyxPathSegments(const QString& APath) {
    QStringList segments;
    const QString rest = withoutLeadingSlash(APath);
    // Empty pieces from "//" or a trailing "/" are dropped, so "/svc//op/" gives "svc", "op".
    for (const QString& piece : rest.split(u'/')) {
        if (!TTextUtils::trimControl(piece).isEmpty())
            segments.append(piece);
    }
    return segments;
}
