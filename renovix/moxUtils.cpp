/*
 * Small helpers the update checker relies on. Version texts are split at dots and compared as four
 * integers, folders get a trailing separator, days convert to seconds, the thread's errno becomes
 * text, files are handed to the desktop or started directly, and the cache folder for installers
 * is chosen from the environment. The functions share no state. parseVersion builds on splitString
 * and leadingInteger, and versionGreater builds on parseVersion.
 */
#include "moxUtils.h"

#include "SystemError.h"

#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QUrl>

#include <cerrno>
#include <cmath>
#include <limits>

namespace {

// The integer of an item as far as it holds digits: blanks, then an optional sign,
// then digits; a digit that would overflow ends the number like any other character.
qint32 leadingInteger(const QString& AItem) {
    qsizetype i = 0;
    while (i < AItem.size() && (AItem[i] == QLatin1Char(' ') || AItem[i] == QLatin1Char('\t'))) {
        ++i;
    }
    bool negative = false;
    if (i < AItem.size() && (AItem[i] == QLatin1Char('+') || AItem[i] == QLatin1Char('-'))) {
        negative = AItem[i] == QLatin1Char('-');
        ++i;
    }
    // The limit is the magnitude the sign allows: 2147483648 when negative, 2147483647 otherwise.
    // So "-2147483648" converts whole, while "2147483648" stops at 214748364.
    const qint64 limit = negative ? -qint64(std::numeric_limits<qint32>::min())
                                  : qint64(std::numeric_limits<qint32>::max());
    qint64 value = 0;
    for (; i < AItem.size(); ++i) {
        const char16_t ch = AItem[i].unicode();
        // The overflow test runs before the digit is added. So "12a" gives 12, and an empty or
        // sign-only item gives 0.
        if (ch < u'0' || ch > u'9' || value * 10 + (ch - u'0') > limit) {
            break;
        }
        value = value * 10 + (ch - u'0');
    }
    return static_cast<qint32>(negative ? -value : value);
}

} // namespace

TParsedString splitString(const QString& AText, QChar ASeparator) {
    TParsedString result;
    qsizetype start = 0;
    // Starting at 1 and stopping before the last character keeps an end separator inside an item.
    // ".5" stays one item, and "1.2." splits into "1" and "2.".
    for (qsizetype i = 1; i + 1 < AText.size(); ++i) {
        if (AText[i] == ASeparator) {
            result.FItems.append(AText.mid(start, i - start));
            start = i + 1;
        }
    }
    // The remainder is always appended, so an empty text yields one empty item and FCount is never
    // below 1.
    result.FItems.append(AText.mid(start));
    result.FCount = static_cast<int>(result.FItems.size());
    return result;
}

TVersionNumbers parseVersion(const QString& AText) {
    // A blank wins over "[" even when "[" comes first. "1.2.3 beta" becomes "1.2.3", and "1.2[x]"
    // becomes "1.2".
    qsizetype cut = AText.indexOf(QLatin1Char(' '));
    if (cut < 0) {
        cut = AText.indexOf(QLatin1Char('['));
    }
    const TParsedString parts = splitString(cut < 0 ? AText : AText.left(cut), QLatin1Char('.'));
    TVersionNumbers numbers{};
    // Only four items are read. "1.2.3.4.5" gives {1,2,3,4}, and the numbers left unset stay 0
    // from the value initialisation above.
    for (int i = 0; i < parts.FCount && i < int(numbers.size()); ++i) {
        numbers[i] = leadingInteger(parts.FItems[i]);
    }
    return numbers;
}

bool versionGreater(const QString& A, const QString& B) {
    // std::array compares lexicographically. So "1.10" is greater than "1.9" (10 > 9), and "1.2"
    // equals "1.2.0".
    return parseVersion(A) > parseVersion(B);
}

QString includeBackslash(const QString& AFolder) {
    if (AFolder.isEmpty() || AFolder.endsWith(QLatin1Char('/')) ||
        AFolder.endsWith(QLatin1Char('\\'))) {
        return AFolder;
    }
    return AFolder + QLatin1Char('/');
}

qint64 daysToSeconds(double ADays) {
    // 1.5 days gives 129600 seconds, and -0.5 day gives -43200.
    return static_cast<qint64>(std::trunc(ADays * 86400.0));
}

double secondsToDays(qint64 ASeconds) {
    return static_cast<double>(ASeconds) / 86400.0;
}

QString lastErrorMessage() {
    // errno is read when this runs, so it must be called before anything else can change it.
    return systemErrorText(errno).trimmed().left(254);
}

bool shellOpen(const QString& AFileName, const QString& AParameters, const QString& AFolder) {
    // A blank folder becomes a null string, so a started process keeps the caller's working
    // folder.
    const QString folder = AFolder.trimmed().isEmpty() ? QString() : AFolder;
    if (!AParameters.trimmed().isEmpty()) {
        // With parameters, AFileName runs as a program, its parameters split by QProcess's
        // shell-like rules for quotes. The result tells only whether it started.
        return QProcess::startDetached(AFileName, QProcess::splitCommand(AParameters), folder);
    }
    // The desktop's own handler where a desktop application runs; xdg-open otherwise.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(AFileName));
    }
    return QProcess::startDetached(QStringLiteral("xdg-open"), {AFileName}, folder);
}

QString defaultPackagesDir(const QProcessEnvironment& AEnvironment) {
    QString cache = AEnvironment.value(QStringLiteral("XDG_CACHE_HOME"));
    // An empty or relative XDG_CACHE_HOME is ignored. When HOME is absent from the environment,
    // QDir::homePath() stands in.
    if (!QDir::isAbsolutePath(cache)) {
        cache = AEnvironment.value(QStringLiteral("HOME"), QDir::homePath()) +
                QStringLiteral("/.cache");
    }
    return cache + QStringLiteral("/tessaran/_pacotes");
}
